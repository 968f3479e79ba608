import "./style.css";
import { setupCounter } from "./counter.ts";

document.querySelector<HTMLDivElement>("#app")!.innerHTML = `
  <div>
    <h1>Vanilla TS</h1>
    <p id="mode">${import.meta.env.MODE}</p>
    <button id="counter" type="button"></button>
  </div>
`;
setupCounter(document.querySelector<HTMLButtonElement>("#counter")!);
