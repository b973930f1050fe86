/**
 * A text that changes with every progress tick, such as a download's speed. WebKitGTK starts its
 * display timer, which then ticks sixty times a second for about half a second, whenever a text
 * node is edited in place (React's way of changing an element's only text), but not when a new
 * node takes the old one's place. Edited in place twice a second, such a text would keep that
 * timer running for a whole download; this one puts a new element in place of the old instead.
 */
export function ReplacedText({ text, className }: { text: string; className?: string }) {
  return (
    <span key={text} className={className}>
      {text}
    </span>
  );
}
