import { LitElement, html, css } from "lit";
import { customElement, property, state, query } from "lit/decorators.js";

// A method decorator of the standard form: it wraps the method and counts
// calls through an initializer added on each instance.
function counted<This, Args extends unknown[], R>(method: (this: This, ...args: Args) => R, context: ClassMethodDecoratorContext<This>) {
  context.addInitializer(function () {
    (window as any).__instances = ((window as any).__instances ?? 0) + 1;
  });
  return function (this: This, ...args: Args): R {
    (window as any).__calls = ((window as any).__calls ?? 0) + 1;
    return method.apply(this, args);
  };
}

@customElement("std-counter")
export class StdCounter extends LitElement {
  static styles = css`p { color: rgb(4, 5, 6); }`;

  @property() accessor label = "Count";
  @state() accessor count = 0;
  @query("#text") accessor text!: HTMLElement;
  accessor plain = "plain";

  @counted
  bump() {
    this.count++;
  }

  render() {
    return html`<p id="text">${this.label}: ${this.count} (${this.plain})</p><button id="bump" @click=${() => this.bump()}>+</button>`;
  }
}
