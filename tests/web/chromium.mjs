// What the browser tests and the benchmark share: a static server for the site on a free port
// of localhost, and Debian's chromium, headless with SwiftShader's WebGL, in a fresh profile.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
                '.wasm': 'application/wasm', '.png': 'image/png', '.mp3': 'audio/mpeg'};

// Serves the files `resolve(cleanPath)` names (null: 404); `special(cleanPath)` may answer with
// {type, body} instead. Returns {origin, close()}.
export async function serve(resolve, special = () => null) {
  const server = http.createServer((request, response) => {
    const clean = path.posix.normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^\/+/, '');
    const answer = clean.startsWith('..') ? null : special(clean);
    if (answer) {
      response.writeHead(200, {'Content-Type': answer.type});
      response.end(answer.body);
      return;
    }
    const file = clean.startsWith('..') ? null : resolve(clean === '' ? 'index.html' : clean);
    fs.readFile(file || '', (error, bytes) => {
      if (error) {
        response.writeHead(404);
        response.end('not found');
        return;
      }
      response.writeHead(200, {'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream'});
      response.end(bytes);
    });
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {origin: 'http://127.0.0.1:' + server.address().port, close: () => server.close()};
}

// Chromium with the flags the tests need, plus `extraArgs`. Returns {browser, close()}.
// `windowed`: a window on the X display of DISPLAY instead of headless, for sound: headless
// chromium plays its sound into nothing, a windowed one through the sound server of the
// environment (PULSE_SERVER). A headless one is kept off that server: its sound output then
// runs on the browser's own steady clock, which the tests of the page's clock logic assume (a
// real server on a loaded machine adds gaps of its own).
// `gl`: 'swiftshader' (the default: chromium's own software WebGL, the same on every machine)
// or 'system': WebGL on the machine's own GL driver (Mesa here) through ANGLE's GL back end, as
// a browser with a graphics driver draws. Headless chromium takes no driver, so 'system' needs
// `windowed`.
export async function launch(extraArgs = [], {windowed = false, gl = 'swiftshader'} = {}) {
  if (gl === 'system' && !windowed) throw new Error('WebGL on the system driver needs a windowed chromium');
  const angle = gl === 'system' ? ['--use-angle=gl', '--ignore-gpu-blocklist'] : ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'mox-web-chromium-'));
  const env = {...process.env};
  if (!windowed) delete env.PULSE_SERVER;
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: !windowed,
    env,
    userDataDir: profile,
    args: [...(windowed ? [] : ['--headless=new']), ...angle, '--no-sandbox',
           '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
           ...extraArgs],
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, {recursive: true, force: true});
    },
  };
}
