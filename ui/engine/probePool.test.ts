import { createTaskPool } from "./probePool";

// Tasks that record when they start and end only when the test says so.
function heldTasks() {
  const log: string[] = [];
  const finishers = new Map<string, (fail: boolean) => void>();
  let running = 0;
  let most = 0;
  const task = (name: string) => () => {
    log.push(name);
    running += 1;
    most = Math.max(most, running);
    return new Promise<string>((resolve, reject) =>
      finishers.set(name, (fail) => {
        running -= 1;
        if (fail) reject(new Error(name));
        else resolve(`${name} done`);
      }),
    );
  };
  const finish = async (name: string, fail = false) => {
    finishers.get(name)!(fail);
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { log, task, finish, most: () => most };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

it("runs tasks in order, no more than the limit at once, and goes on after a failure", async () => {
  const pool = createTaskPool(2);
  const tasks = heldTasks();
  const answers = ["a", "b", "c", "d", "e"].map((name) =>
    pool.run(tasks.task(name)).catch((error: Error) => `failed ${error.message}`),
  );
  await settle();
  expect(tasks.log).toEqual(["a", "b"]);
  await tasks.finish("a", true);
  expect(tasks.log).toEqual(["a", "b", "c"]);
  for (const name of ["b", "c", "d", "e"]) await tasks.finish(name);
  expect(await Promise.all(answers)).toEqual(["failed a", "b done", "c done", "d done", "e done"]);
  expect(tasks.most()).toBe(2);
});

it("starts an urgent task before every waiting task that is not, after earlier urgent ones", async () => {
  const pool = createTaskPool(1);
  const tasks = heldTasks();
  void pool.run(tasks.task("running"));
  for (const name of ["new 1", "new 2"]) void pool.run(tasks.task(name));
  void pool.run(tasks.task("preview 1"), { urgent: true });
  void pool.run(tasks.task("preview 2"), { urgent: true });
  await settle();
  for (const name of ["running", "preview 1", "preview 2", "new 1", "new 2"]) {
    await tasks.finish(name);
  }
  expect(tasks.log).toEqual(["running", "preview 1", "preview 2", "new 1", "new 2"]);
});
