import { describe, expect, it } from 'vitest';
import { parseBoxShadows, shadowGeometry } from '../../src/restingShadow';

describe('parseBoxShadows', () => {
  it.each([
    // The style sheet's own resting shadows: two layers, colours with alpha as eight hex digits.
    [
      '0 1px 2px #7a22420f, 0 10px 30px #7a224217',
      [
        { x: 0, y: 1, blur: 2, spread: 0, color: '#7a22420f', inset: false },
        { x: 0, y: 10, blur: 30, spread: 0, color: '#7a224217', inset: false },
      ],
    ],
    // As a computed style gives it: the colour first, commas inside its parentheses.
    ['rgba(0, 0, 0, 0.3) 0px 12px 34px -4px', [{ x: 0, y: 12, blur: 34, spread: -4, color: 'rgba(0, 0, 0, 0.3)', inset: false }]],
    ['inset 2px 3px red', [{ x: 2, y: 3, blur: 0, spread: 0, color: 'red', inset: true }]],
    ['  -1.5px .5px 4px blue ', [{ x: -1.5, y: 0.5, blur: 4, spread: 0, color: 'blue', inset: false }]],
  ])('reads %s', (value, shadows) => {
    expect(parseBoxShadows(value)).toEqual(shadows);
  });

  it.each([
    ['', 'nothing'],
    ['none', 'no shadow'],
    ['0 1em 2px red', 'a length that is not in pixels'],
    ['0 1px 2px -3px 4px red', 'five lengths'],
    ['0 red', 'one length'],
    ['0 1px 2px', 'no colour'],
    ['0 1px 2px red blue', 'two colours'],
    ['0 1px -2px red', 'a negative blur'],
    ['0 1px 2px red, 0 1em 2px red', 'one bad layer among good ones'],
  ])('refuses %j (%s), so that the blurred shadow stays', (value) => {
    expect(parseBoxShadows(value)).toBeNull();
  });
});

describe('shadowGeometry', () => {
  const shadow = { x: 0, y: 0, blur: 0, spread: 0, color: '#000', inset: false };
  it.each([
    // Outset: blur, outward spread and the larger offset, rounded up, and one pixel more.
    [[{ ...shadow, y: 10, blur: 30 }], 14, { outset: 41, inner: 55 }],
    [[{ ...shadow, y: 1, blur: 2 }, { ...shadow, y: 10, blur: 30 }], 14, { outset: 41, inner: 55 }],
    [[{ ...shadow, x: -6, y: 2, blur: 3.2, spread: 2 }], 18, { outset: 13, inner: 31 }],
    // A spread inward draws nothing farther out; inset shadows never fall outside the panel.
    [[{ ...shadow, y: 4, blur: 8, spread: -5 }], 0, { outset: 13, inner: 13 }],
    [[{ ...shadow, y: 40, blur: 80, inset: true }], 10, { outset: 1, inner: 11 }],
  ])('%j at radius %i', (shadows, radius, geometry) => {
    expect(shadowGeometry(shadows, radius)).toEqual(geometry);
  });
});
