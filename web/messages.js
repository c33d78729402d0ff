// Questions to a Worker and their answers: each question has an id, and the
// answer with that id settles it.
let nextId = 1;
const waiting = new Map();
export function ask(worker, msg, transfer = []) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ ...msg, id }, transfer);
  });
}
export function answer(e) {
  const w = waiting.get(e.data.id);
  if (!w) return;
  waiting.delete(e.data.id);
  if (e.data.type === 'failed') w.reject(new Error(e.data.text)); else w.resolve(e.data);
}
export const reader = new Worker('tool-worker.js');
reader.onmessage = answer;
