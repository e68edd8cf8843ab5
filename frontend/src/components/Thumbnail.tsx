import { useEffect, useRef, useState } from 'react';
import { thumbnails } from '../thumbnails';

export interface ThumbnailProps {
  path: string;
  name: string;
  supported: boolean;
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

  useEffect(() => {
    if (!supported || image || near) return undefined;
    const element = cell.current;
    if (!element || typeof IntersectionObserver === 'undefined') {
      setNear(true);
      return undefined;
    }
    const observer = new IntersectionObserver(
      (reports) => {
        if (reports.some((report) => report.isIntersecting)) {
          observer.disconnect();
          setNear(true);
        }
      },
      { root: null, rootMargin: '160px' },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [supported, image, near, path]);

  useEffect(() => {
    if (!supported || !near || image || failed) return undefined;
    let current = true;
    thumbnails.load(path).then((url) => {
      if (!current) return;
      if (url) setImage(url);
      else setFailed(true);
    });
    return () => {
      current = false;
    };
  }, [supported, near, image, failed, path]);

  let content = null;
  if (image) content = <img src={image} alt="" draggable={false} />;
  else if (failed || !supported) content = <span className="thumb-fallback">{name ? Array.from(name)[0].toUpperCase() : '?'}</span>;
  else if (near) content = <span className="spinner thumb-spinner" aria-hidden="true" />;

  return (
    <div className="thumb" ref={cell}>
      {content}
    </div>
  );
}
