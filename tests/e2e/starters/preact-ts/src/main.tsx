import { render } from "preact";
import { useState } from "preact/hooks";

function App() {
  const [n, setN] = useState(0);
  return (
    <div>
      <h1>Preact via jsxImportSource</h1>
      <button id="inc" onClick={() => setN(n + 1)}>clicked {n}</button>
    </div>
  );
}

render(<App />, document.getElementById("app")!);
