import assert from 'node:assert/strict';
export const tests = [
  {
    name: 'smoke',
    async run(open) {
      const { page, shot } = await open();
      await page.waitForSelector('.dropzone');
      await shot('smoke');
    },
  },
];
