import { createStore } from "zustand/vanilla";
import { nanoid } from "nanoid";
import { v4 as uuidv4, validate } from "uuid";
import axios from "axios";

const list = document.getElementById("app")!;
const line = (id: string, text: string) => {
  const li = document.createElement("li");
  li.id = id;
  li.textContent = text;
  list.appendChild(li);
};

const store = createStore<{ n: number; inc: () => void }>()((set) => ({ n: 0, inc: () => set((s) => ({ n: s.n + 1 })) }));
store.getState().inc();
store.getState().inc();
line("zustand", `zustand ${store.getState().n}`);
line("nanoid", `nanoid ${nanoid().length}`);
line("uuid", `uuid ${validate(uuidv4())}`);
axios.get("/data.json").then(
  (r) => line("axios", `axios ${r.data.greeting}`),
  (e) => line("axios", `axios failed ${e}`),
);
