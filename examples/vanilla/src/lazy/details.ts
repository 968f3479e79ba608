export function describe(): string {
  return "Loaded lazily";
}
