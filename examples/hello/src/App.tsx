import { useState } from "react";
import type { ReactNode } from "react";
import styles from "./App.module.css";
import logoUrl from "./assets/logo.svg";
import photoUrl from "./assets/photo.png";
import { Counter } from "./components/Counter";

interface AppProps {
  title: string;
  children?: ReactNode;
}

export function App({ title }: AppProps) {
  const [details, setDetails] = useState<string | null>(null);

  async function showDetails(): Promise<void> {
    const { describe } = await import("./lazy/details");
    setDetails(describe());
  }

  return (
    <main className={styles.card}>
      <img id="logo" src={logoUrl} alt="logo" width={64} height={64} />
      <h1 className="title">{title}</h1>
      <img id="photo" src={photoUrl} alt="photo" width={32} height={32} />
      <Counter start={1} />
      <button id="load" onClick={() => void showDetails()}>
        Load details
      </button>
      {details !== null && <p id="details">{details}</p>}
    </main>
  );
}
