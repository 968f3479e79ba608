import "./styles.css";
import styles from "./card.module.css";
import photoUrl from "./assets/photo.png";
import { greeting } from "./greeting";

const root = document.getElementById("root");
if (!root) {
  throw new Error("missing #root element");
}

const card = document.createElement("main");
card.className = styles.card;

const title = document.createElement("h1");
title.className = "title";
title.textContent = greeting("vornel");

const photo = document.createElement("img");
photo.id = "photo";
photo.src = photoUrl;
photo.alt = "photo";

const button = document.createElement("button");
button.id = "load";
button.textContent = "Load details";
button.addEventListener("click", async () => {
  const { describe } = await import("./lazy/details");
  const details = document.createElement("p");
  details.id = "details";
  details.textContent = describe();
  card.append(details);
});

card.append(title, photo, button);
root.append(card);
