import { useLayoutEffect, useRef } from 'react';
import type { FileEntry } from '../types';
import FileRow from './FileRow';

export interface FileTableProps {
  entries: FileEntry[];
  selectedId: string | null;
  locked: boolean;
  scrollToken?: number;
  onSelect: (entry: FileEntry) => void;
  onToggle: (id: string) => void;
  onRemove: (id: string) => void;
}

export default function FileTable({ entries, selectedId, locked, scrollToken = 0, onSelect, onToggle, onRemove }: FileTableProps) {
  const body = useRef<HTMLDivElement>(null);

  // Paths from outside raise the token; once their rows are on screen, show the end of the list.
  useLayoutEffect(() => {
    if (scrollToken !== 0 && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [scrollToken]);

  return (
    <div className="table">
      <div className="table-head">
        <div className="cell" />
        <div className="cell" />
        <div className="cell" />
        <div className="cell">文件</div>
        <div className="cell">尺寸</div>
        <div className="cell num">原始</div>
        <div className="cell num">压缩后</div>
        <div className="cell">节省</div>
        <div className="cell">状态</div>
        <div className="cell" />
      </div>
      <div className="table-body" ref={body}>
        {entries.map((entry) => (
          <FileRow
            key={entry.id}
            entry={entry}
            selected={entry.id === selectedId}
            locked={locked}
            onSelect={onSelect}
            onToggle={onToggle}
            onRemove={onRemove}
          />
        ))}
      </div>
    </div>
  );
}
