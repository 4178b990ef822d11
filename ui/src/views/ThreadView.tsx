import { memo } from 'preact/compat';
import { useLayoutEffect, useRef } from 'preact/hooks';
import type { JSX } from 'preact';
import { dayLabel, isSameLocalDay } from '../format';
import type { Bubble } from '../types';
import { BubbleView } from './Bubbles';

interface ThreadViewProps {
  peer: string;
  messages: Bubble[];
}

/**
 * The scrolling message list. It depends only on the peer and the messages
 * array, so a draft keystroke (a new Conversation, same messages) skips it.
 */
export const ThreadView = memo(function ThreadView({ peer, messages }: ThreadViewProps) {
  const scroller = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const area = scroller.current;
    if (area) area.scrollTop = area.scrollHeight;
  }, [peer, messages.length]);

  const items: JSX.Element[] = [];
  const keys = new Set<string>();
  messages.forEach((bubble, index) => {
    // Ids are unique in practice; a repeated one still gets a key of its own.
    const key = keys.has(bubble.id) ? `${bubble.id}#${index}` : bubble.id;
    keys.add(key);
    const previous = index > 0 ? messages[index - 1] : undefined;
    if (!previous || !isSameLocalDay(previous.ts, bubble.ts)) {
      items.push(
        <div key={`day:${key}`} class="day-divider">
          {dayLabel(bubble.ts)}
        </div>,
      );
    }
    items.push(<BubbleView key={key} peer={peer} bubble={bubble} />);
  });

  return (
    <div class="thread-scroll" ref={scroller}>
      {messages.length === 0 ? (
        <div class="empty-state soft">
          <div class="h3">Say hello</div>
          <p class="dim">
            This conversation is protected with end-to-end encryption. Nothing here is readable by the server.
          </p>
        </div>
      ) : (
        items
      )}
    </div>
  );
});
