import { LitElement, html } from "lit";
import { customElement, property, state } from "lit/decorators.js";

function logged(target: any, key: string, descriptor: PropertyDescriptor) {
  const original = descriptor.value;
  descriptor.value = function (this: any, ...args: any[]) {
    (window as any).__logged = ((window as any).__logged ?? 0) + 1;
    return original.apply(this, args);
  };
  return descriptor;
}

@customElement("my-greeting")
export class MyGreeting extends LitElement {
  @property() name = "World";
  @state() private clicks = 0;

  @logged
  bump() {
    this.clicks++;
  }

  render() {
    return html`<p id="text">Hello, ${this.name}! clicks ${this.clicks}</p><button id="bump" @click=${() => this.bump()}>+</button>`;
  }
}
