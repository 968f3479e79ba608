import "./styles/app.css";
import { fail } from "./fail";

const app = document.querySelector<HTMLDivElement>("#app")!;
app.innerHTML = `<h1>Maps and assets</h1><p class="dot"></p>`;
(window as unknown as { __fail: typeof fail }).__fail = fail;
