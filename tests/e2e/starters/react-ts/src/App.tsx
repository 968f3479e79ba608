import { useState } from "react";
import "./App.css";

function App() {
  const [count, setCount] = useState(0);
  return (
    <>
      <h1>React starter</h1>
      <img id="icons" src="/icons.svg" alt="icons" />
      <button id="count" onClick={() => setCount((c) => c + 1)}>
        count is {count}
      </button>
    </>
  );
}

export default App;
