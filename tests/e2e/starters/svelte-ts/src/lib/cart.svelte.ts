// Shared state: a class whose fields are signals.
export class Cart {
  items = $state<string[]>([])
  total = $derived(this.items.length)
  add(item: string) {
    this.items.push(item)
  }
}

// State made inside a function: each call has its own.
export function createCounter(start: number) {
  let n = $state(start)
  return {
    get n() {
      return n
    },
    inc() {
      n++
    },
  }
}
