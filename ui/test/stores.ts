interface ResettableStore {
  getInitialState: () => unknown;
  setState: (state: never, replace: true) => void;
}

/** Puts each store back to the state it was created with, as after a page load. */
export function resetStores(...stores: ResettableStore[]): void {
  for (const store of stores) store.setState(store.getInitialState() as never, true);
}
