type Reason = { code: number; label?: string };

export function fail(reason: Reason): never {
  const text: string = `failed with ${reason.code}`;
  throw new Error(text);
}
