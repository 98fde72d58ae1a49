// The Node side of the payload benchmark: JSON.parse of the file's text, `runs` times; prints
// {"ms": mean milliseconds per parse}.
import { readFileSync } from 'node:fs'

const [path, runs] = [process.argv[2], Number(process.argv[3])]
const text = readFileSync(path, 'utf8')
JSON.parse(text)  // warm up
let total = 0
for (let r = 0; r < runs; r++) {
  const t0 = process.hrtime.bigint()
  const value = JSON.parse(text)
  total += Number(process.hrtime.bigint() - t0) / 1e6
  if (!value) throw new Error('empty')
}
process.stdout.write(JSON.stringify({ ms: total / runs }) + '\n')
