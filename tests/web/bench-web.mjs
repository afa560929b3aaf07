// Measurements of the web site in Debian's chromium (run by scripts/bench-web, which also
// measures the native program beside it and prints the sizes).
//
// Usage: node bench-web.mjs --site SITE [--seconds S] [--rounds N] [--gl swiftshader|system]
//   --gl system: WebGL on the machine's own GL driver, in a chromium window on the X display of
//   DISPLAY (see launch in chromium.mjs); every name below then starts with "system-".
// Prints one line per figure, "name value", for the calling script:
//   page-fps-tuned, page-fps-one-colour   frames per second of a held moment (the middle of
//                                         shot 3) at 1024 x 768 without antialiasing, median of
//                                         the rounds; frames counted over S seconds after 30
//   first-frame-ms                        navigation to the first drawn frame (the held moment,
//                                         which starts without a click) in a fresh browser with
//                                         its frame rate capped as usual, median
//   files-ms, music-ms, compiled-ms       on the way there: the data fetched, the music
//                                         decoded, the program's code compiled (medians; a
//                                         page that does not record them prints none)
//   start-screen-ms                       navigation to the demo's start screen (files fetched,
//                                         music decoded), median
import path from 'node:path';

import {launch, serve} from './chromium.mjs';

const options = {seconds: '8', rounds: '3', gl: 'swiftshader'};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!options.site) {
  console.error('usage: node bench-web.mjs --site SITE [--seconds S] [--rounds N] [--gl swiftshader|system]');
  process.exit(2);
}
const seconds = Number(options.seconds);
const rounds = Number(options.rounds);

const server = await serve((clean) => path.join(options.site, clean));
const origin = server.origin;
// Frames as fast as they can be drawn, not at the display's 60 a second: for the frame rates
// only. Uncapped, the browser also draws as fast as it can while a page loads, which takes the
// processor from the load (measured: 1.7-2.8 s to the first frame against 1.3-1.9 s); the times
// to the first frame and to the start screen are measured in a fresh browser as a visitor has
// it, one per round.
const system = options.gl === 'system';
const chromium = await launch(['--disable-gpu-vsync', '--disable-frame-rate-limit'], {windowed: system, gl: options.gl});
const browser = chromium.browser;

async function open(address, target = browser) {
  const page = await target.newPage();
  await page.setViewport({width: 1100, height: 850});
  await page.goto(origin + '/' + address, {waitUntil: 'domcontentloaded', timeout: 60000});
  return page;
}

async function heldFps(extra) {
  const page = await open('index.html?hold=20000&width=1024&height=768&aa=0' + extra);
  await page.waitForFunction(() => window.mox && (window.mox.frames >= 30 || window.mox.state === 'failed'),
                             {timeout: 120000, polling: 50});
  if (await page.evaluate(() => window.mox.state) === 'failed') throw new Error(await page.evaluate(() => window.mox.message));
  const start = await page.evaluate(() => [window.mox.frames, performance.now()]);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const end = await page.evaluate(() => [window.mox.frames, performance.now()]);
  await page.close();
  return (end[0] - start[0]) / ((end[1] - start[1]) / 1000);
}

async function firstFrameOf(target) {
  const page = await open('index.html?hold=20000&width=1024&height=768&aa=0', target);
  await page.waitForFunction(() => window.mox && (window.mox.frames >= 1 || window.mox.state === 'failed'),
                             {timeout: 120000, polling: 20});
  if (await page.evaluate(() => window.mox.state) === 'failed') throw new Error(await page.evaluate(() => window.mox.message));
  const firstFrame = await page.evaluate(() => window.mox.firstFrameMs);
  const marks = await page.evaluate(() => window.mox.marks || {});
  await page.close();
  return {firstFrame, marks};
}

async function startScreen(target) {
  const page = await open('index.html?demo=night-ride.toml', target);
  await page.waitForFunction(() => window.mox && window.mox.state !== 'loading', {timeout: 120000, polling: 20});
  const ms = await page.evaluate(() => performance.now());
  await page.close();
  return ms;
}

const prefix = system ? 'system-' : '';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const tuned = [], oneColour = [], firstFrame = [], ready = [];
const marks = {files: [], music: [], compiled: []};
for (let round = 0; round < rounds; ++round) {
  const visitor = await launch([], {windowed: system, gl: options.gl});
  const t = await firstFrameOf(visitor.browser);
  firstFrame.push(t.firstFrame);
  for (const name in marks) if (t.marks[name] !== undefined) marks[name].push(t.marks[name]);
  ready.push(await startScreen(visitor.browser));
  await visitor.close();
  tuned.push(await heldFps(''));
  oneColour.push(await heldFps('&env=KEEL_RENDER_PATH=one-colour'));
}
console.log(`${prefix}page-fps-tuned ${median(tuned).toFixed(1)}`);
console.log(`${prefix}page-fps-one-colour ${median(oneColour).toFixed(1)}`);
console.log(`${prefix}first-frame-ms ${median(firstFrame).toFixed(0)}`);
console.log(`${prefix}start-screen-ms ${median(ready).toFixed(0)}`);
for (const name in marks) if (marks[name].length) console.log(`${prefix}${name}-ms ${median(marks[name]).toFixed(0)}`);
await chromium.close();
server.close();
