// A small component and injection layer written the way such frameworks
// declare things: class, property, method and constructor parameter
// decorators of the legacy form.
const PARAMS = Symbol("params");
const INPUTS = Symbol("inputs");
const LISTENERS = Symbol("listeners");

export class InjectionToken<T> {
  constructor(readonly description: string, readonly value: T) {}
}

const instances = new Map<unknown, unknown>();

export function Injectable(_options?: { providedIn: "root" }) {
  return (target: new (...args: any[]) => unknown) => {
    instances.set(target, undefined);
  };
}

export function Inject(token: unknown) {
  return (target: any, _key: string | symbol | undefined, index: number) => {
    if (!Object.hasOwn(target, PARAMS)) target[PARAMS] = [];
    target[PARAMS][index] = token;
  };
}

export function Input(alias?: string) {
  return (prototype: any, key: string) => {
    const ctor = prototype.constructor;
    if (!Object.hasOwn(ctor, INPUTS)) ctor[INPUTS] = {};
    ctor[INPUTS][alias ?? key] = key;
  };
}

export function HostListener(event: string) {
  return (prototype: any, key: string, descriptor: PropertyDescriptor) => {
    const ctor = prototype.constructor;
    if (!Object.hasOwn(ctor, LISTENERS)) ctor[LISTENERS] = [];
    ctor[LISTENERS].push([event, key]);
    return descriptor;
  };
}

export function create<T>(target: new (...args: any[]) => T): T {
  const deps = ((target as any)[PARAMS] ?? []).map((token: unknown) => {
    if (token instanceof InjectionToken) return token.value;
    if (!instances.has(token)) throw new Error("not injectable: " + String(token));
    if (instances.get(token) === undefined) instances.set(token, create(token as any));
    return instances.get(token);
  });
  return new target(...deps);
}

export interface OnRender {
  template(): string;
}

export function Component(meta: { selector: string }) {
  return <T extends new (...args: any[]) => OnRender>(target: T) => {
    customElements.define(
      meta.selector,
      class extends HTMLElement {
        component = create(target) as any;
        connectedCallback() {
          for (const [attr, key] of Object.entries((target as any)[INPUTS] ?? {}))
            if (this.hasAttribute(attr)) this.component[key as string] = this.getAttribute(attr);
          for (const [event, key] of (target as any)[LISTENERS] ?? [])
            this.addEventListener(event, (e) => {
              this.component[key](e);
              this.render();
            });
          this.render();
        }
        render() {
          this.innerHTML = this.component.template();
        }
      },
    );
    return target;
  };
}
