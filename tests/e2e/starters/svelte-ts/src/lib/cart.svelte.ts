// Shared state: a class whose fields are signals.
export class Cart {
  items = $state<string[]>([])
  total = $derived(this.items.length)
  add(item: string) {
    this.items.push(item)
  }
}
