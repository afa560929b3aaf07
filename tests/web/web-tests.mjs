// Browser tests of the web site (scripts/web): Debian's chromium, headless with SwiftShader's
// WebGL, driven through the DevTools protocol by puppeteer-core. The site is served by a small
// static server of this script, which can add data files for one test (a scene mox-import wrote,
// a broken demo file) to what the site lists in files.json.
//
// Usage: node web-tests.mjs --site SITE --expected DIR --import PROGRAM [--only NAME]
//   SITE      build-web/site
//   DIR       the native expected images (tests/content/expected)
//   PROGRAM   the native mox-import, which converts the viewer test's glTF scene
//
// Each test prints "ok NAME" or "FAILED NAME: why"; the exit status is 1 when one failed.
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {launch, serve} from './chromium.mjs';

const options = {};
for (let i = 2; i < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
for (const required of ['site', 'expected', 'import']) {
  if (!options[required]) {
    console.error('usage: node web-tests.mjs --site SITE --expected DIR --import PROGRAM [--only NAME]');
    process.exit(2);
  }
}

// --- The server and the browser -------------------------------------------------------------

const extraData = new Map();   // data path -> file on disk, for the test that runs

const server = await serve((clean) => {
  if (clean.startsWith('expected/')) return path.join(options.expected, clean.slice('expected/'.length));
  if (clean.startsWith('data/') && extraData.has(clean.slice(5))) return extraData.get(clean.slice(5));
  return path.join(options.site, clean);
}, (clean) => {
  if (clean !== 'files.json') return null;
  const listed = JSON.parse(fs.readFileSync(path.join(options.site, 'files.json'), 'utf8')).files;
  return {type: 'application/json', body: JSON.stringify({files: [...new Set([...listed, ...extraData.keys()])]})};
});
const origin = server.origin;
const chromium = await launch(['--disable-background-timer-throttling', '--disable-renderer-backgrounding']);
const browser = chromium.browser;

async function openPage(address, consoleLines, target = browser) {
  const page = await target.newPage();
  page.on('console', (m) => consoleLines.push(m.type() + ': ' + m.text()));
  page.on('pageerror', (e) => consoleLines.push('pageerror: ' + e.message));
  await page.goto(origin + '/' + address, {waitUntil: 'domcontentloaded', timeout: 60000});
  return page;
}

// Waits until the page's state is one of `states`; fails after `seconds` (a guard against a hang).
async function waitForState(page, states, seconds) {
  await page.waitForFunction((s) => window.mox && s.includes(window.mox.state), {timeout: seconds * 1000, polling: 100},
                             states);
  return page.evaluate(() => window.mox.state);
}

async function waitForFrames(page, count, seconds) {
  await page.waitForFunction((n) => window.mox.frames >= n, {timeout: seconds * 1000, polling: 50}, count);
}

// The next frame drawn, as {width, height, rgba: number[]} (rows top first).
async function capture(page) {
  return page.evaluate(async () => {
    const frame = await window.mox.capture();
    return {width: frame.width, height: frame.height, rgba: Array.from(frame.rgba)};
  });
}

// A stored PNG, decoded by the browser.
async function expectedImage(page, name) {
  return page.evaluate(async (url) => {
    const response = await fetch(url);
    if (!response.ok) throw new Error('no expected image ' + url);
    const bitmap = await createImageBitmap(await response.blob(), {colorSpaceConversion: 'none', premultiplyAlpha: 'none'});
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const data = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    return {width: bitmap.width, height: bitmap.height, rgba: Array.from(data)};
  }, '/expected/' + name + '.png');
}

// Comparison of two pictures made by different software rasterisers (SwiftShader in the page,
// llvmpipe natively), antialiased by each its own way: a pixel differs when a channel differs by
// more than kChannel; at most kShare of the pixels may differ. Measured on the generated demo:
// the same moment differs in 2.5 to 3.8 % of the pixels (edges, the filtered textures, the
// haze), another shot in more than 60 %.
const kChannel = 24;
const kShare = 0.05;

function differingShare(a, b) {
  if (a.width !== b.width || a.height !== b.height) return 1;
  let differing = 0;
  for (let i = 0; i < a.rgba.length; i += 4) {
    const d = Math.max(Math.abs(a.rgba[i] - b.rgba[i]), Math.abs(a.rgba[i + 1] - b.rgba[i + 1]),
                       Math.abs(a.rgba[i + 2] - b.rgba[i + 2]));
    if (d > kChannel) ++differing;
  }
  return differing / (a.rgba.length / 4);
}

// The page's heard position against what the sink played (sound-heard): the median offset of
// the moments, and how far one may stray from the median. The recorder's own blocks (10 ms)
// blur the truth; a gap in the browser's sound that the page is not told of moves what is heard
// against the page's position by up to a few tens of ms (measured: within 25 ms at a load of
// 14 on 2 cores).
const kHeardMedianMs = 30;
const kHeardSpreadMs = 50;

// --- The tests -------------------------------------------------------------------------------

const tests = [];
function test(name, body) { tests.push({name, body}); }

// Held moments in the middle of three shots match the native captures of the same moments; a
// capture matched against another shot's image fails.
test('held-moments', async (log) => {
  const moments = [['shot0_5000', 5000], ['shot3_20000', 20000], ['shot5_38000', 38000]];
  const captures = {};
  for (const [name, time] of moments) {
    const page = await openPage(`index.html?hold=${time}&width=512&height=384`, log);
    await waitForState(page, ['running', 'failed'], 60);
    await waitForFrames(page, 3, 60);
    captures[name] = await capture(page);
    const share = differingShare(captures[name], await expectedImage(page, name));
    log.push(`${name}: ${(share * 100).toFixed(2)} % of the pixels differ`);
    if (share > kShare) throw new Error(`${name}: ${(share * 100).toFixed(2)} % of the pixels differ from the native capture`);
    await page.close();
  }
  const page = await openPage('files.json', log);
  for (let i = 0; i < moments.length; ++i) {
    const [name] = moments[i];
    const [other] = moments[(i + 1) % moments.length];
    const share = differingShare(captures[name], await expectedImage(page, other));
    log.push(`${name} against ${other}: ${(share * 100).toFixed(2)} % differ`);
    if (share <= kShare) throw new Error(`the capture of ${name} passes as ${other} (${(share * 100).toFixed(2)} %)`);
  }
  await page.close();
});

// The short demo plays to its end with sound: the start screen, a click, the end screen; the
// heard position the frames read advances with the wall clock and reaches the time line's end.
test('whole-demo', async (log) => {
  const page = await openPage('index.html?demo=night-ride.toml&width=320&height=240', log);
  if (await waitForState(page, ['ready', 'failed'], 60) !== 'ready') throw new Error('no start screen');
  await page.click('#play');
  // night-ride.toml: a lead-in of 2832 ms and 24 beats at 85 per minute.
  const endSeconds = (2832.35 + 24 * 60000 / 85) / 1000;
  const state = await waitForState(page, ['ended', 'failed'], endSeconds + 90);
  const result = await page.evaluate(() => ({exitCode: window.mox.exitCode, audio: window.mox.audio,
                                             frames: window.mox.frames, message: window.mox.message}));
  if (state !== 'ended' || result.exitCode !== 0) throw new Error(`the demo did not end well: ${state}, ${result.message}`);
  const heard = result.audio.filter((a) => a.heard > 0);
  if (heard.length < 50) throw new Error(`only ${heard.length} frames heard sound`);
  // From frame to frame the heard position advances as the wall clock does, except across a
  // gap in the sound (the page was too busy to queue more: a long first frame while the browser
  // compiles shaders, on a loaded machine), where it stands still.
  let steady = 0, wall = 0, advanced = 0, off = 0, worst = 0;
  for (let i = 1; i < heard.length; ++i) {
    const dHeard = heard[i].heard - heard[i - 1].heard;
    const dWall = (heard[i].time - heard[i - 1].time) / 1000;
    if (dHeard < 0) throw new Error('the heard position went back');
    if (heard[i].underruns !== heard[i - 1].underruns) continue;
    ++steady;
    wall += dWall;
    advanced += dHeard;
    worst = Math.max(worst, Math.abs(dHeard - dWall));
    if (Math.abs(dHeard - dWall) > 0.01) ++off;
  }
  const last = heard[heard.length - 1].heard;
  const underruns = heard[heard.length - 1].underruns;
  log.push(`${result.frames} frames, ${heard.length} with sound, ${underruns} gaps in the sound; between frames ` +
           `without a gap the heard position advanced ${advanced.toFixed(3)} s in ${wall.toFixed(3)} s, at most ` +
           `${(worst * 1000).toFixed(1)} ms off the wall clock (${off} steps of ${steady} more than 10 ms off); last heard ${last.toFixed(3)} s`);
  if (wall < endSeconds / 2) throw new Error(`sound played without a gap for ${wall.toFixed(1)} s only`);
  if (Math.abs(advanced / wall - 1) > 0.01) throw new Error(`the heard position ran at ${(advanced / wall).toFixed(4)} of the wall clock`);
  if (off > steady / 20) throw new Error(`${off} of ${steady} frame steps are more than 10 ms off the wall clock`);
  // The demo ends when its time, within a frame of the heard position, reaches the time line's
  // end (not at its wall-clock limit, with less heard). The output's seconds count from the
  // output's start, somewhat before the music's: the output queues silence while the demo
  // loads its textures and builds its shaders.
  if (last < endSeconds - 0.05 || last > endSeconds + 1.0) throw new Error(`the demo ended at ${last.toFixed(3)} s of sound, not at ${endSeconds.toFixed(3)} s of music`);
  await page.close();
});

// The sound reaches a real sound server: the short demo plays in a windowed chromium (headless
// chromium plays into nothing) whose sound goes to the null sink of the test's private server,
// and the sink's monitor is recorded meanwhile. At moments spread over the music, the position
// the page read as heard says which part of the track is heard then; the recording around that
// moment must be that part of the track (decoded by ffmpeg, not by the browser), within a
// search of +- 0.3 s for the best match: silence, the wrong part or a position far off fail.
//
// The recording's clock: each block parec hands over arrived at most its length after it was
// heard (the null sink renders in blocks as it plays), so the earliest arrival against the
// samples before it dates the recording. Page and recorder both read the system's clock.
test('sound-heard', async (log) => {
  if (!process.env.PULSE_SERVER || !process.env.DISPLAY)
    throw new Error('needs a sound server and an X display: run it through tests/web/run');
  const kRate = 11025;                  // the rate both sounds are compared at
  const kWindow = 3308;                 // 0.3 s (even: its half is a whole index)
  const kSearch = Math.round(0.3 * kRate);
  const track = toMono(['-i', path.join(options.site, 'data/soundtrack.mp3')]);

  const recorder = recordMonitor('moxnull.monitor');
  let audio, timeOrigin;
  try {
    await recorder.flowing;
    const windowed = await launch(['--autoplay-policy=no-user-gesture-required'], {windowed: true});
    try {
      const page = await openPage('index.html?demo=night-ride.toml&width=320&height=240', log, windowed.browser);
      if (await waitForState(page, ['ready', 'failed'], 60) !== 'ready') throw new Error('no start screen');
      await page.click('#play');
      const state = await waitForState(page, ['ended', 'failed'], 120);
      if (state !== 'ended') throw new Error('the demo did not end well: ' + await page.evaluate(() => window.mox.message));
      ({audio, timeOrigin} = await page.evaluate(() => ({audio: window.mox.audio, timeOrigin: window.mox.timeOrigin})));
    } finally {
      await windowed.close();
    }
  } finally {
    await recorder.stop();
  }
  const recording = toMono(['-f', 's16le', '-ar', '44100', '-ac', '2', '-i', 'pipe:'], recorder.bytes());
  // Epoch ms at which recorded sample 0 (at 44.1 kHz) was heard, at the latest.
  const recordedZero = Math.min(...recorder.arrivals.map((a) => a.at - a.frames / 44.1));

  // Moments away from a gap in the sound, inside the music. The output counts a gap as an
  // underrun when its own queue ran dry; when the browser's sound thread stalls instead (a
  // loaded machine), the sink plays silence and the page's position stands still: a reading
  // whose position moved less than half the time since the one before marks a gap too.
  const heard = audio.filter((a) => a.music !== undefined);
  const gaps = heard.filter((a, i) => i > 0 && (a.underruns !== heard[i - 1].underruns ||
                                                (a.music - heard[i - 1].music) * 1000 < (a.time - heard[i - 1].time) / 2))
                    .map((a) => a.time);
  const usable = heard.filter((a) => a.music > 0.5 && a.music * kRate + kSearch + kWindow < track.length &&
                                     gaps.every((g) => Math.abs(a.time - g) > 600));
  if (usable.length < 20) throw new Error(`only ${usable.length} of ${heard.length} readings of the music's position to check`);
  // Short windows at many moments: a loaded machine makes the browser's own sound thread miss a
  // block now and then (a gap the page is not told of), which spoils the window it falls in (5
  // of 20 at a load of 15 on 2 cores); half of the windows must match. Another part of the
  // track, or a position more than the search off, matches in none.
  const kMoments = 20;
  const offsets = [];
  let silent = 0;
  for (let n = 0; n < kMoments; ++n) {
    const a = usable[Math.floor((n + 0.5) * usable.length / kMoments)];
    const at = Math.round((timeOrigin + a.time - recordedZero) / 1000 * kRate) - kWindow / 2;
    const expected = Math.round(a.music * kRate) - kWindow / 2;
    if (at < 0 || at + kWindow > recording.length) throw new Error(`the recording does not reach ${a.music.toFixed(3)} s of music`);
    const heardPart = recording.subarray(at, at + kWindow);
    const best = bestMatch(heardPart, track, expected, kSearch);
    const level = rms(heardPart) / rms(track.subarray(expected, expected + kWindow));
    const offsetMs = -best.shift / kRate * 1000;
    // A window the browser's gap fell into holds a jump or a hole: its level is off the track's
    // (measured 0.39-0.73 and 1.26-1.31 for such windows, 0.87-1.01 for whole ones), and the best
    // match of a jump lands anywhere between its two sides (one was 85 ms off): no offset from it.
    const whole = best.score >= 0.8 && level >= 0.8 && level <= 1.25;
    log.push(`at ${a.music.toFixed(3)} s of music: level ${level.toFixed(2)} of the track's, match ${best.score.toFixed(3)}` +
             (whole ? `, the page's position ${offsetMs.toFixed(1)} ms off what was heard` : ''));
    if (level < 0.25) ++silent;
    else if (whole) offsets.push(offsetMs);
  }
  if (silent > 0) throw new Error(`at ${silent} of ${kMoments} moments the sink played (nearly) silence`);
  if (offsets.length < kMoments / 2)
    throw new Error(`at ${kMoments - offsets.length} of ${kMoments} moments the sink did not play the part of the track the page's position says, whole`);
  offsets.sort((x, y) => x - y);
  const median = offsets[Math.floor(offsets.length / 2)];
  const spread = Math.max(median - offsets[0], offsets[offsets.length - 1] - median);
  log.push(`the page's heard position against the recording at ${offsets.length} moments: median ${median.toFixed(1)} ms, ` +
           `from ${offsets[0].toFixed(1)} to ${offsets[offsets.length - 1].toFixed(1)} ms`);
  if (Math.abs(median) > kHeardMedianMs || spread > kHeardSpreadMs)
    throw new Error(`the page's heard position is off what the sink played: median ${median.toFixed(1)} ms, ` +
                    `from ${offsets[0].toFixed(1)} to ${offsets[offsets.length - 1].toFixed(1)} ms`);
});

// Mono samples at 11025 Hz (floats) of what ffmpeg reads with `inputArgs` (stdin: `input`).
function toMono(inputArgs, input) {
  const run = spawnSync('ffmpeg', ['-v', 'error', ...inputArgs, '-ac', '1', '-ar', '11025', '-f', 'f32le', 'pipe:'],
                        {input, maxBuffer: 1 << 30});
  if (run.status !== 0) throw new Error('ffmpeg failed: ' + run.stderr);
  return new Float32Array(run.stdout.buffer, run.stdout.byteOffset, run.stdout.length / 4);
}

// parec recording `source` (44.1 kHz stereo, 10 ms blocks): `flowing` resolves once sound
// arrives, `arrivals` lists {at: epoch ms, frames: frames received by then}, stop() ends it.
function recordMonitor(source) {
  const child = spawn('parec', ['-d', source, '--raw', '--format=s16le', '--rate=44100', '--channels=2', '--latency-msec=10'],
                      {stdio: ['ignore', 'pipe', 'pipe']});
  const chunks = [], arrivals = [];
  let bytes = 0, stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('close', resolve));
  const flowing = new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      const at = performance.timeOrigin + performance.now();
      chunks.push(d);
      bytes += d.length;
      arrivals.push({at, frames: Math.floor(bytes / 4)});
      resolve();
    });
    child.on('close', (code) => reject(new Error(`parec ended (${code}): ${stderr}`)));
  });
  flowing.catch(() => {});
  return {
    flowing,
    arrivals,
    bytes: () => Buffer.concat(chunks).subarray(0, Math.floor(bytes / 4) * 4),
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

function rms(samples) {
  let sum = 0;
  for (const v of samples) sum += v * v;
  return Math.sqrt(sum / Math.max(1, samples.length));
}

// The shift (in samples, within +-search) at which `part` best matches `track` from `start`,
// by normalised correlation: {shift, score}.
function bestMatch(part, track, start, search) {
  let best = {shift: 0, score: -1};
  let partEnergy = 0;
  for (const v of part) partEnergy += v * v;
  for (let shift = -search; shift <= search; ++shift) {
    const from = start + shift;
    if (from < 0 || from + part.length > track.length) continue;
    let dot = 0, energy = 0;
    for (let k = 0; k < part.length; ++k) {
      const t = track[from + k];
      dot += part[k] * t;
      energy += t * t;
    }
    const score = dot / Math.sqrt(partEnergy * energy || 1);
    if (score > best.score) best = {shift, score};
  }
  return best;
}

// A glTF scene written here, converted by the native mox-import, shown on mox-view's page with
// the orbit camera; a left drag turns the camera.
test('viewer-drag', async (log) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mox-web-scene-'));
  try {
    writeGltfCube(path.join(dir, 'cube.gltf'));
    const out = path.join(dir, 'cube');
    fs.mkdirSync(out);
    const converted = spawnSync(options.import, [path.join(dir, 'cube.gltf'), path.join(out, 'cube.MOX')], {encoding: 'utf8'});
    if (converted.status !== 0) throw new Error('mox-import failed: ' + converted.stderr);
    for (const name of fs.readdirSync(out)) extraData.set('webtest-cube/' + name, path.join(out, name));
    const page = await openPage('view.html?scene=webtest-cube/cube.MOX&width=320&height=240&orbit=30,20,6', log);
    if (await waitForState(page, ['running', 'failed'], 60) !== 'running') throw new Error('the viewer did not start');
    await waitForFrames(page, 3, 60);
    const before = await capture(page);
    const background = before.rgba.slice(0, 3);
    let covered = 0;
    for (let i = 0; i < before.rgba.length; i += 4)
      if (Math.abs(before.rgba[i] - background[0]) + Math.abs(before.rgba[i + 1] - background[1]) +
          Math.abs(before.rgba[i + 2] - background[2]) > 30) ++covered;
    const coveredShare = covered / (before.rgba.length / 4);
    log.push(`the cube covers ${(coveredShare * 100).toFixed(1)} % of the picture`);
    if (coveredShare < 0.05) throw new Error('the scene does not show');
    const box = await (await page.$('#canvas')).boundingBox();
    const x = box.x + box.width / 2, y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down({button: 'left'});
    for (let i = 1; i <= 10; ++i) {
      await page.mouse.move(x + i * 8, y);
      await waitForFrames(page, (await page.evaluate(() => window.mox.frames)) + 1, 30);
    }
    await page.mouse.up({button: 'left'});
    await waitForFrames(page, (await page.evaluate(() => window.mox.frames)) + 2, 30);
    const after = await capture(page);
    const turned = differingShare(before, after);
    log.push(`after the drag ${(turned * 100).toFixed(1)} % of the pixels changed`);
    if (turned < 0.02) throw new Error('the drag did not turn the camera');
    await page.close();
  } finally {
    extraData.clear();
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

// F11 saves the picture as a PNG download of the canvas's size.
test('screenshot-download', async (log) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mox-web-download-'));
  try {
    const page = await openPage('index.html?hold=20000&width=200&height=150', log);
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: dir});
    if (await waitForState(page, ['running', 'failed'], 60) !== 'running') throw new Error('the demo did not start');
    await waitForFrames(page, 2, 60);
    await page.keyboard.press('F11');
    const file = path.join(dir, 'QORShell0000.png');
    for (let i = 0; i < 300 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 100));
    if (!fs.existsSync(file)) throw new Error('no QORShell0000.png was downloaded: ' + fs.readdirSync(dir).join(', '));
    const png = fs.readFileSync(file);
    const signature = png.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]));
    const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
    log.push(`downloaded QORShell0000.png, ${png.length} bytes, ${width} x ${height}`);
    if (!signature || width !== 200 || height !== 150) throw new Error('the download is not a 200 x 150 PNG');
    await page.close();
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

// A demo file that is not there and one that does not read: each a message on the page.
test('demo-errors', async (log) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mox-web-broken-'));
  try {
    fs.writeFileSync(path.join(dir, 'broken.toml'), 'scene = "skellington/skellington.MOX"\nmusic = \n');
    extraData.set('broken.toml', path.join(dir, 'broken.toml'));
    for (const [demo, words] of [['missing.toml', 'missing.toml'], ['broken.toml', 'broken.toml:2:']]) {
      const page = await openPage('index.html?demo=' + demo, log);
      if (await waitForState(page, ['ready', 'failed'], 60) === 'ready') await page.click('#play');
      const state = await waitForState(page, ['failed', 'ended', 'running'], 60).then(
          () => waitForState(page, ['failed', 'ended'], 30));
      const shown = await page.$eval('#overlay', (e) => (e.hidden ? '' : e.innerText));
      log.push(`${demo}: ${state}: ${shown.replace(/\s+/g, ' ')}`);
      if (state !== 'failed' || !shown.includes(words)) throw new Error(`${demo}: the page shows no message naming ${words}`);
      await page.close();
    }
  } finally {
    extraData.clear();
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

// A cube of six coloured faces, 2 units wide, as glTF with its buffer inline.
function writeGltfCube(file) {
  const faces = [[[1, 0, 0], [0.9, 0.2, 0.2]], [[-1, 0, 0], [0.2, 0.9, 0.2]], [[0, 1, 0], [0.2, 0.2, 0.9]],
                 [[0, -1, 0], [0.9, 0.9, 0.2]], [[0, 0, 1], [0.9, 0.2, 0.9]], [[0, 0, -1], [0.2, 0.9, 0.9]]];
  const positions = [], normals = [], colours = [], indices = [];
  for (const [n, c] of faces) {
    const axis = n.findIndex((v) => v !== 0);
    const u = [0, 0, 0], v = [0, 0, 0];
    u[(axis + 1) % 3] = 1;
    v[(axis + 2) % 3] = 1;
    const base = positions.length / 3;
    for (const [su, sv] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
      for (let k = 0; k < 3; ++k) {
        positions.push(n[k] + su * u[k] + sv * v[k]);
        normals.push(n[k]);
      }
      colours.push(...c, 1);
    }
    const flip = n[axis] < 0;
    indices.push(...(flip ? [base, base + 2, base + 1, base, base + 3, base + 2] : [base, base + 1, base + 2, base, base + 2, base + 3]));
  }
  const buffers = [new Float32Array(positions), new Float32Array(normals), new Float32Array(colours), new Uint16Array(indices)];
  const bytes = Buffer.concat(buffers.map((b) => Buffer.from(b.buffer)));
  let offset = 0;
  const views = buffers.map((b) => {
    const view = {buffer: 0, byteOffset: offset, byteLength: b.byteLength};
    offset += b.byteLength;
    return view;
  });
  const gltf = {
    asset: {version: '2.0'},
    buffers: [{byteLength: bytes.length, uri: 'data:application/octet-stream;base64,' + bytes.toString('base64')}],
    bufferViews: views,
    accessors: [
      {bufferView: 0, componentType: 5126, count: 24, type: 'VEC3', min: [-1, -1, -1], max: [1, 1, 1]},
      {bufferView: 1, componentType: 5126, count: 24, type: 'VEC3'},
      {bufferView: 2, componentType: 5126, count: 24, type: 'VEC4'},
      {bufferView: 3, componentType: 5123, count: indices.length, type: 'SCALAR'},
    ],
    materials: [{name: 'faces', pbrMetallicRoughness: {baseColorFactor: [1, 1, 1, 1], metallicFactor: 0}}],
    meshes: [{primitives: [{attributes: {POSITION: 0, NORMAL: 1, COLOR_0: 2}, indices: 3, material: 0}]}],
    nodes: [{name: 'cube', mesh: 0}],
    scenes: [{nodes: [0]}],
    scene: 0,
  };
  fs.writeFileSync(file, JSON.stringify(gltf));
}

// --- Run -------------------------------------------------------------------------------------

let failed = 0;
for (const t of tests) {
  if (options.only && options.only !== t.name) continue;
  const log = [];
  const started = Date.now();
  try {
    await t.body(log);
    console.log(`ok ${t.name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    for (const line of log.filter((l) => !/^(log|debug|info|verbose):/.test(l))) console.log('    ' + line);
  } catch (e) {
    ++failed;
    console.log(`FAILED ${t.name}: ${e.message}`);
    for (const line of log) console.log('    ' + line);
  }
}
await chromium.close();
server.close();
process.exit(failed ? 1 : 0);
