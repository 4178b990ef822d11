import { ellipsize } from '../format';
import { Avatar } from './Avatar';
import { LockIcon } from './icons';

export function ThreadHeader(props: { peer: string; fingerprint: string | undefined }) {
  const { peer, fingerprint } = props;
  return (
    <header class="thread-head">
      <Avatar name={peer} size={40} />
      <div class="th-name-wrap">
        <div class="h3 th-name">{peer}</div>
        <span class="pill lock" title="End-to-end encrypted conversation">
          <LockIcon size={12} />
          E2E
        </span>
      </div>
      {fingerprint ? (
        <div class="mono th-fingerprint" title={`Identity fingerprint:\n${fingerprint}`}>
          {ellipsize(fingerprint, 26)}
        </div>
      ) : (
        <div class="mono th-fingerprint" title="Identity key not exchanged yet">
          verifying keys…
        </div>
      )}
    </header>
  );
}
