// A plain module that reads svelte's own context, as component packages do.
import { getContext, setContext } from 'svelte'

export const provideTheme = (theme) => setContext('theme', theme)
export const useTheme = () => getContext('theme') ?? 'no theme'
