import { Component, HostListener, Inject, Injectable, Input, InjectionToken, type OnRender } from "./core";

export const GREETING = new InjectionToken<string>("greeting", "Hello");

@Injectable({ providedIn: "root" })
export class CounterService {
  private count = 0;
  increment() {
    return ++this.count;
  }
  get value() {
    return this.count;
  }
}

@Component({ selector: "app-root" })
export class AppComponent implements OnRender {
  @Input() name = "World";
  @Input("title-text") heading = "Untitled";
  clicks = 0;

  constructor(
    @Inject(GREETING) private readonly greeting: string,
    @Inject(CounterService) private readonly counter: CounterService,
  ) {}

  @HostListener("click")
  onClick() {
    this.clicks = this.counter.increment();
  }

  template() {
    return `<p id="text">${this.greeting}, ${this.name}! clicks ${this.clicks} (service ${this.counter.value})</p>`;
  }
}
