// The franc-min side of the identifier benchmark: builds the 10,000 benchmark texts
// deterministically from the sample texts, times franc-min on them and writes texts and results
// for the C++ side (which must reproduce every result).
// Usage: node franc_side.mjs OUT.json   (run after `npm ci` in scripts/langid)
import {writeFileSync} from 'node:fs'
import {francAll} from '../../scripts/langid/node_modules/franc-min/index.js'
import {goldenTexts} from '../../scripts/langid/texts.mjs'

const sources = goldenTexts.filter((t) => t.trim().length > 0)
let seed = 42
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648)
const texts = []
for (let i = 0; i < 10000; i++) {
  const a = sources[Math.floor(random() * sources.length)]
  const b = sources[Math.floor(random() * sources.length)]
  // Cut at code points: a lone surrogate cannot travel through JSON to the C++ side.
  const points = Array.from(a)
  const start = Math.floor(random() * points.length)
  const joined = Array.from(points.slice(start).join('') + ' ' + b)
  texts.push(joined.slice(0, 20 + Math.floor(random() * 400)).join(''))
}
for (const t of texts) francAll(t)  // warm-up
const began = process.hrtime.bigint()
const results = texts.map((t) => francAll(t))
const seconds = Number(process.hrtime.bigint() - began) / 1e9
writeFileSync(process.argv[2], JSON.stringify({texts, results}))
console.log(`franc-min: ${texts.length} texts in ${seconds.toFixed(3)} s = ${(texts.length / seconds).toFixed(0)} texts/s`)
