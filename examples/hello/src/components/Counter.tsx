import { useState } from "react";

export function Counter({ start }: { start: number }) {
  const [count, setCount] = useState(start);
  return (
    <button id="counter" onClick={() => setCount((c) => c + 1)}>
      Count: {count}
    </button>
  );
}
