import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { thumbnails } from '../thumbnails';

export interface ThumbnailProps {
  path: string;
  name: string;
  supported: boolean;
}

const ignoreHeld = () => () => {};
const notHeld = () => false;

// A picture element that leaves the page stays in memory until the script heap is next
// collected, and with it its decoded picture, which the web view keeps for as long as an element
// shows it. Letting go of the address when the element goes frees the picture at once.
function releasePicture(img: HTMLImageElement | null) {
  if (!img) return undefined;
  return () => img.removeAttribute('src');
}

export default function Thumbnail({ path, name, supported }: ThumbnailProps) {
  const cell = useRef<HTMLDivElement>(null);
  const [image, setImage] = useState(() => (supported ? thumbnails.cached(path) ?? '' : ''));
  const [near, setNear] = useState(false);
  const [failed, setFailed] = useState(false);

  // A new path starts over: cached image at once, otherwise wait to come near again.
  const shownPath = useRef(path);
  if (shownPath.current !== path) {
    shownPath.current = path;
    setImage(supported ? thumbnails.cached(path) ?? '' : '');
    setNear(false);
    setFailed(false);
  }

  const waiting = supported && !image && !failed;
  // Only a waiting cell follows whether the list moves: its spinner waits until the list rests.
  const held = useSyncExternalStore(waiting ? thumbnails.subscribeHeld : ignoreHeld, waiting ? thumbnails.isHeld : notHeld);

  // Until it has its image the cell follows whether it is near the visible area: leaving
  // withdraws a request that has not started yet, coming back asks again.
  useEffect(() => {
    if (!waiting) return undefined;
    const element = cell.current;
    if (!element || typeof IntersectionObserver === 'undefined') {
      setNear(true);
      return undefined;
    }
    const observer = new IntersectionObserver(
      (reports) => {
        const last = reports[reports.length - 1];
        if (last) setNear(last.isIntersecting);
      },
      { root: null, rootMargin: '160px' },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [waiting, path]);

  useEffect(() => {
    if (!waiting || !near) return undefined;
    return thumbnails.request(path, (url) => {
      if (url) setImage(url);
      else setFailed(true);
    });
  }, [waiting, near, path]);

  let content = null;
  if (image) content = <img ref={releasePicture} src={image} alt="" draggable={false} />;
  else if (failed || !supported) content = <span className="thumb-fallback">{name ? Array.from(name)[0].toUpperCase() : '?'}</span>;
  else if (near && !held) content = <span className="spinner thumb-spinner" aria-hidden="true" />;

  return (
    <div className="thumb" ref={cell}>
      {content}
    </div>
  );
}
