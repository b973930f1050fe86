import { limitConcurrency } from "./downloadsServices";

it("runs tasks in order, no more than the limit at once, and goes on after a failure", async () => {
  const run = limitConcurrency(2);
  const log: string[] = [];
  let running = 0;
  let most = 0;
  const finishers: Array<() => void> = [];
  const task =
    (name: string, fail = false) =>
    () => {
      log.push(name);
      running += 1;
      most = Math.max(most, running);
      return new Promise<void>((resolve, reject) => {
        finishers.push(() => {
          running -= 1;
          if (fail) reject(new Error(name));
          else resolve();
        });
      });
    };
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  ["a", "b", "c", "d", "e"].forEach((name) => run(task(name, name === "a")));
  await settle();
  expect(log).toEqual(["a", "b"]);
  while (finishers.length > 0) {
    finishers.shift()!();
    await settle();
  }
  expect(log).toEqual(["a", "b", "c", "d", "e"]);
  expect(most).toBe(2);
});
