import { memo } from 'preact/compat';
import { fire } from '../bridge';
import { formatSize, formatTime, progressLabel, progressPercent } from '../format';
import type { Bubble } from '../types';
import { FileIcon, LockIcon } from './icons';

interface BubbleProps {
  peer: string;
  bubble: Bubble;
}

/** One message, drawn by its kind; redrawn only when the Bubble itself changes. */
export const BubbleView = memo(function BubbleView({ peer, bubble }: BubbleProps) {
  if (bubble.kind === 'undecryptable') return <LockedBubble bubble={bubble} />;
  if (bubble.kind === 'file') return <FileBubble peer={peer} bubble={bubble} />;
  return <TextBubble peer={peer} bubble={bubble} />;
});

function BubbleMeta({ peer, bubble }: BubbleProps) {
  return (
    <div class="bubble-meta">
      <span class="bubble-time">{formatTime(bubble.ts)}</span>
      {bubble.direction === 'out' && <SendStatusMark peer={peer} bubble={bubble} />}
    </div>
  );
}

export function LockedBubble(props: { bubble: Bubble }) {
  return (
    <div class="bubble in locked">
      <LockIcon size={15} />
      <span>Couldn't decrypt this message. A new device may need to verify its key.</span>
      <div class="bubble-meta">
        <span class="bubble-time">{formatTime(props.bubble.ts)}</span>
      </div>
    </div>
  );
}

export function TextBubble({ peer, bubble }: BubbleProps) {
  return (
    <div class={`bubble ${bubble.direction}`}>
      <div class="bubble-body">{bubble.text ?? ''}</div>
      <BubbleMeta peer={peer} bubble={bubble} />
    </div>
  );
}

export function SendStatusMark({ peer, bubble }: BubbleProps) {
  switch (bubble.sendStatus) {
    case 'sending':
      return <span class="mini-spin" role="status" aria-label="Sending" />;
    case 'failed':
      return (
        <button
          type="button"
          class="tick-fail"
          title={`${bubble.sendError || 'Message failed'} — tap to retry`}
          onClick={() => fire('retryText', { peer, id: bubble.id })}
        >
          !
        </button>
      );
    case 'read':
      return (
        <span class="tick read" aria-label="Read">
          ✓✓
        </span>
      );
    case 'sent':
      return (
        <span class="tick" aria-label="Sent">
          ✓
        </span>
      );
    default:
      return null;
  }
}

export function TransferProgress(props: { phase: string | undefined; done: number; total: number }) {
  const percent = progressPercent(props.done, props.total);
  return (
    <div class="progress-row">
      <div class="progress-bar">
        <div class="progress-fill" style={{ width: `${percent}%` }} />
      </div>
      <span class="progress-label">{`${progressLabel(props.phase)} ${percent}%`}</span>
    </div>
  );
}

export function FileBubble({ peer, bubble }: BubbleProps) {
  const file = bubble.file;
  const sizeLine = [file ? formatSize(file.size) : '', file?.mime ?? ''].filter((part) => part !== '').join(' · ');
  return (
    <div class={`bubble ${bubble.direction} file`}>
      <div class="file-row">
        <span class="file-ico" aria-hidden="true">
          <FileIcon />
        </span>
        <div class="file-info">
          <div class="file-name">{file?.name || 'file'}</div>
          <div class="faint">{sizeLine}</div>
        </div>
      </div>
      {bubble.direction === 'out' ? <SendSideStatus bubble={bubble} /> : <ReceiveSideStatus peer={peer} bubble={bubble} />}
      <BubbleMeta peer={peer} bubble={bubble} />
    </div>
  );
}

function SendSideStatus({ bubble }: { bubble: Bubble }) {
  if (bubble.sendStatus === 'failed') {
    return <div class="file-note err">{bubble.sendError || 'Send failed.'}</div>;
  }
  const transfer = bubble.transfer;
  if (transfer && (transfer.phase === 'encrypt' || transfer.phase === 'upload')) {
    return <TransferProgress phase={transfer.phase} done={transfer.done} total={transfer.total} />;
  }
  return null;
}

function ReceiveSideStatus({ peer, bubble }: BubbleProps) {
  const download = bubble.download;
  const startDownload = () => fire('downloadFile', { peer, id: bubble.id });
  switch (download?.state ?? 'idle') {
    case 'running': {
      const progress = download?.progress;
      return (
        <TransferProgress
          phase={progress?.phase ?? 'download'}
          done={progress?.done ?? 0}
          total={progress?.total ?? 0}
        />
      );
    }
    case 'done':
      return (
        <div class="file-note ok">
          <span aria-hidden="true">✓</span> Saved to your Downloads folder
        </div>
      );
    case 'error':
      return (
        <div class="file-note err">
          <span>{download?.error || 'Download failed.'}</span>
          <button type="button" class="btn subtle sm" onClick={startDownload}>
            Try again
          </button>
        </div>
      );
    case 'desktop_required':
      return <div class="file-note">This file is too large for the web app — download it in the desktop app.</div>;
    default:
      return (
        <button type="button" class="btn primary sm" onClick={startDownload}>
          Download
        </button>
      );
  }
}
