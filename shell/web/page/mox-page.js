// The page half of a MoxPlayer program in the browser: reads the options from the address,
// fetches the site's files into the program's file system, decodes the MP3 files, shows the
// start screen where sound needs the visitor's click, starts the program, and keeps what the
// program's browser layer asks of the page (input queue, canvas size, messages, downloads,
// captures). The program's half is shell/web/*.cpp and audio/web/*.cpp.
//
// The page names its program and how it reads the address in <body data-program="MoxPlayer"
// data-file-option="demo">: every query parameter NAME=VALUE becomes the option -NAME=VALUE
// (NAME alone: -NAME), in the order given; the one named by data-file-option (mox-view's
// "scene") becomes the program's file argument instead, and env=NAME=VALUE sets a variable of
// the program's environment (for measurements: env=KEEL_RENDER_PATH=one-colour).
//
// For scripts and tests, window.mox holds the page's state: state ("loading", "ready" (start
// screen), "running", "ended", "failed"), exitCode, message, frames (animation frames run),
// audio (one {time, heard, underruns, music} per heard-position reading, once a frame while
// music plays: performance.now() in ms, the heard position of the output in s, how often the
// sound ran dry so far, and the heard position in the music in s, once its sound has been
// mixed), timeOrigin (performance.timeOrigin, which puts those times on the wall clock),
// firstFrameMs and marks (performance.now() in ms when the data was fetched (files), the music
// decoded (music) and the program's code compiled (compiled): where the time to the first frame
// goes), and capture(), a promise of the next drawn frame {width, height, rgba}
// (rows top first).
'use strict';

(function () {
  const body = document.body;
  const program = body.dataset.program;
  const fileOption = body.dataset.fileOption || '';
  const canvas = document.getElementById('canvas');
  const overlay = document.getElementById('overlay');
  const stage = document.getElementById('stage');
  const kMusicRate = 44100;  // the demo's output rate: the page's sound runs at it

  const mox = {
    state: 'loading',
    exitCode: null,
    message: '',
    frames: 0,
    audio: [],
    firstFrameMs: null,
    marks: {},
    timeOrigin: performance.timeOrigin,
    capture: null,
  };
  window.mox = mox;

  function setState(state) {
    mox.state = state;
    body.dataset.state = state;
  }

  function show(html, kind) {
    overlay.className = kind || '';
    overlay.innerHTML = html;
    overlay.hidden = false;
  }

  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, (c) => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c]));
  }

  function fail(text) {
    mox.message = mox.message ? mox.message + '\n' + text : text;
    console.error(program + ': ' + text);
    setState('failed');
    show('<div class="message"><h1>' + escapeHtml(program) + ' could not go on</h1><pre>' +
         escapeHtml(mox.message) + '</pre></div>', 'error');
  }

  // --- The options ----------------------------------------------------------------------------
  const query = new URLSearchParams(location.search);
  const args = [];
  let fileArgument = null;
  const environment = {};
  for (const [name, value] of query) {
    if (fileOption && name === fileOption) fileArgument = value;
    else if (name === 'env' && value.includes('=')) environment[value.slice(0, value.indexOf('='))] = value.slice(value.indexOf('=') + 1);
    else args.push(value === '' ? '-' + name : '-' + name + '=' + value);
  }
  if (fileArgument !== null) args.push(fileArgument);
  // Sound only where the program plays music: the player, unless it holds one moment.
  const wantsSound = program === 'MoxPlayer' && !query.has('hold');

  // A path inside the site: no way out of it, no absolute paths.
  function sitePath(path) {
    const parts = [];
    for (const part of path.split('/')) {
      if (part === '' || part === '.') continue;
      if (part === '..') return null;
      parts.push(part);
    }
    return parts.join('/');
  }

  // --- The files ------------------------------------------------------------------------------
  // files.json lists the site's data files. mox-view's page fetches the folder of its scene;
  // the player's page every file (the demo files name their scenes and music freely).
  async function fetchFiles() {
    // The page's head asked for the list already (window.moxFileList), in the first round trip.
    const listing = await (window.moxFileList || fetch('files.json', {cache: 'no-cache'}));
    if (!listing.ok) throw new Error('the site has no files.json (HTTP ' + listing.status + ')');
    let files = (await listing.json()).files || [];
    if (program === 'mox-view') {
      const scene = fileArgument === null ? null : sitePath(fileArgument);
      if (scene === null || scene === '') throw new Error('name a scene of the site: view.html?scene=FOLDER/FILE.MOX');
      const folder = scene.includes('/') ? scene.slice(0, scene.lastIndexOf('/') + 1) : '';
      files = files.filter((f) => f.startsWith(folder) && (folder !== '' || !f.includes('/')));
    }
    // An MP3 file starts decoding as soon as it is here, while the other files still come. A
    // program that plays no music (mox-view, a held moment) loads none: nothing is decoded.
    const decoder = wantsSound ? new OfflineAudioContext(2, 1, kMusicRate) : null;
    const loaded = await Promise.all(files.map(async (path) => {
      const response = await fetch('data/' + path);
      if (!response.ok) throw new Error('cannot fetch ' + path + ' (HTTP ' + response.status + ')');
      const bytes = new Uint8Array(await response.arrayBuffer());
      return {path, bytes, music: decoder && /\.mp3$/i.test(path) ? decodeMusic(decoder, bytes) : null};
    }));
    return loaded;
  }

  // An MP3 file decoded by the browser, at the page's sound rate.
  async function decodeMusic(decoder, bytes) {
    try {
      const buffer = await decoder.decodeAudioData(bytes.slice().buffer);
      const channels = [];
      for (let c = 0; c < buffer.numberOfChannels; ++c) channels.push(buffer.getChannelData(c));
      return {bytes, sampleRate: buffer.sampleRate, channels};
    } catch (e) {
      return {bytes, error: (e && e.message) || String(e)};
    }
  }

  // --- The program's page half (Module.moxPage) -------------------------------------------------
  let fixedSize = null;       // [w, h] while the options fix the drawing buffer
  let captureWaiters = [];
  const screenshotCount = {};

  // Drawing-buffer pixels of a pointer event (the canvas may be shown scaled, centred).
  function bufferPoint(event) {
    const rect = canvas.getBoundingClientRect();
    const scale = Math.min(rect.width / canvas.width, rect.height / canvas.height) || 1;
    const left = rect.left + (rect.width - canvas.width * scale) / 2;
    const top = rect.top + (rect.height - canvas.height * scale) / 2;
    return [Math.round((event.clientX - left) / scale), Math.round((event.clientY - top) / scale)];
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (stage.requestFullscreen) stage.requestFullscreen().catch((e) => console.warn('full screen refused: ' + e));
  }

  const page = {
    events: [],
    listening: false,
    openCanvas(width, height) {
      fixedSize = width > 0 && height > 0 ? [width, height] : null;
      stage.classList.toggle('fixed', fixedSize !== null);
      if (this.listening) return;
      this.listening = true;
      const queue = (e) => { if (this.events.length < 4096) this.events.push(e); };
      window.addEventListener('keydown', (e) => {
        if (mox.state !== 'running') return;
        if (e.code === 'KeyF' && !e.ctrlKey && !e.altKey && !e.metaKey) {
          toggleFullscreen();
          e.preventDefault();
          return;
        }
        if (e.code === 'F11' || e.code.startsWith('Arrow') || e.code === 'Space') e.preventDefault();
        if (!e.repeat) queue({type: 1, code: e.code});
      });
      canvas.addEventListener('dblclick', (e) => { toggleFullscreen(); e.preventDefault(); });
      canvas.addEventListener('contextmenu', (e) => e.preventDefault());
      canvas.addEventListener('pointerdown', (e) => {
        canvas.setPointerCapture(e.pointerId);
        const [x, y] = bufferPoint(e);
        queue({type: 3, x, y, value: e.button});
        e.preventDefault();
      });
      canvas.addEventListener('pointerup', (e) => {
        const [x, y] = bufferPoint(e);
        queue({type: 2, x, y});
        queue({type: 4, value: e.button});
      });
      canvas.addEventListener('pointermove', (e) => {
        const [x, y] = bufferPoint(e);
        queue({type: 2, x, y});
      });
      canvas.addEventListener('pointerleave', () => queue({type: 6}));
      let wheel = 0;
      canvas.addEventListener('wheel', (e) => {
        // One notch: 100 pixels or 3 lines (what browsers scroll by for one).
        wheel += e.deltaMode === 1 ? e.deltaY / 3 : e.deltaMode === 2 ? e.deltaY : e.deltaY / 100;
        const steps = Math.trunc(wheel);
        if (steps !== 0) {
          wheel -= steps;
          queue({type: 5, value: -steps});
        }
        e.preventDefault();
      }, {passive: false});
      window.addEventListener('pagehide', () => queue({type: 7}));
    },
    closeCanvas() {},
    deviceSize() {
      const ratio = window.devicePixelRatio || 1;
      const rect = stage.getBoundingClientRect();
      return [Math.round(rect.width * ratio), Math.round(rect.height * ratio)];
    },
    setBufferSize(width, height) {
      canvas.width = width;
      canvas.height = height;
      if (fixedSize) fixedSize = [width, height];
    },
    showMessage(text, caption) {
      fail(text.trim());
      if (caption) overlay.querySelector('h1').textContent = caption;
    },
    showCursor(show) { canvas.style.cursor = show ? '' : 'none'; },
    // BGR rows bottom first, each padded to 4 bytes, as a PNG download PREFIXNNNN.png.
    downloadPng(prefix, bgr, width, height) {
      const stride = (width * 3 + 3) & ~3;
      const picture = document.createElement('canvas');
      picture.width = width;
      picture.height = height;
      const context = picture.getContext('2d');
      const image = context.createImageData(width, height);
      const heap = Module.HEAPU8;
      for (let y = 0; y < height; ++y) {
        const row = bgr + (height - 1 - y) * stride;
        for (let x = 0; x < width; ++x) {
          const o = (y * width + x) * 4;
          image.data[o] = heap[row + 3 * x + 2];
          image.data[o + 1] = heap[row + 3 * x + 1];
          image.data[o + 2] = heap[row + 3 * x];
          image.data[o + 3] = 255;
        }
      }
      context.putImageData(image, 0, 0);
      const number = screenshotCount[prefix] = (screenshotCount[prefix] || 0);
      screenshotCount[prefix] = number + 1;
      const name = prefix + String(number).padStart(4, '0') + '.png';
      picture.toBlob((blob) => {
        const link = document.createElement('a');
        link.href = URL.createObjectURL(blob);
        link.download = name;
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      }, 'image/png');
    },
    captureWanted() {
      ++mox.frames;
      if (mox.firstFrameMs === null) mox.firstFrameMs = performance.now();
      return captureWaiters.length > 0;
    },
    // RGBA rows bottom first from the program; the waiters get rows top first.
    captureDone(rgba, width, height) {
      const waiters = captureWaiters;
      captureWaiters = [];
      if (!rgba) {
        waiters.forEach((w) => w.reject(new Error('the frame could not be read')));
        return;
      }
      const out = new Uint8Array(width * height * 4);
      const row = width * 4;
      for (let y = 0; y < height; ++y)
        out.set(Module.HEAPU8.subarray(rgba + (height - 1 - y) * row, rgba + (height - y) * row), y * row);
      waiters.forEach((w) => w.resolve({width, height, rgba: out}));
    },
    heard(heardSeconds, underruns) {
      if (mox.audio.length < 1000000) mox.audio.push({time: performance.now(), heard: heardSeconds, underruns});
    },
    // The music's position read right after the output's (heard above).
    streamHeard(seconds) {
      const last = mox.audio[mox.audio.length - 1];
      if (last && last.music === undefined) last.music = seconds;
    },
    finished(status) {
      mox.exitCode = status;
      captureWaiters.forEach((w) => w.reject(new Error('the program ended')));
      captureWaiters = [];
      if (mox.state === 'failed') return;  // the message is on the page already
      if (status !== 0) {
        fail(program + ' ended with status ' + status + '. The console may say more.');
        return;
      }
      setState('ended');
      show('<div class="message"><p>The end.</p><p><a href="' + escapeHtml(location.href) + '">Play again</a></p></div>', 'end');
    },
  };

  mox.capture = () => new Promise((resolve, reject) => {
    if (mox.state !== 'running') reject(new Error('nothing is drawn: the page is ' + mox.state));
    else captureWaiters.push({resolve, reject});
  });

  // --- Start ----------------------------------------------------------------------------------
  // The program's script and code load and compile while the files download and the music
  // decodes; the program holds its start (a run dependency of its own runtime) until the files
  // are in its file system and, where it plays sound, the visitor has clicked.
  async function start() {
    show('<div class="message"><p>Loading…</p></div>', 'loading');
    let startProgram;
    const released = new Promise((resolve) => { startProgram = resolve; });
    window.Module = {
      arguments: args,
      thisProgram: program,
      canvas,
      moxPage: page,
      moxDecodedMusic: null,
      moxAudioContext: null,
      print: (text) => console.log(text),
      printErr: (text) => console.warn(text),
      // Run by the runtime once the code is compiled, before main (FS and ENV are the
      // runtime's globals).
      preRun: [() => {
        mox.marks.compiled = performance.now();
        Module.addRunDependency('mox-page');
        released.then((files) => {
          Object.assign(ENV, environment);
          for (const f of files) {
            const slash = f.path.lastIndexOf('/');
            if (slash > 0) FS.mkdirTree('/' + f.path.slice(0, slash));
            FS.writeFile('/' + f.path, f.bytes);
          }
          Module.removeRunDependency('mox-page');
        });
      }],
      onAbort: (what) => fail('the program stopped: ' + what),
    };
    const script = document.createElement('script');
    script.src = program + '.js';
    script.onerror = () => fail('cannot load ' + program + '.js');
    document.body.appendChild(script);

    let files;
    try {
      files = await fetchFiles();
      mox.marks.files = performance.now();
      Module.moxDecodedMusic = await Promise.all(files.filter((f) => f.music).map((f) => f.music));
      mox.marks.music = performance.now();
    } catch (e) {
      fail((e && e.message) || String(e));
      return;
    }
    if (mox.state === 'failed') return;
    if (wantsSound) {
      // Browsers start sound only after a gesture: the start screen asks for one.
      setState('ready');
      show('<button id="play" type="button">▶ Click to play</button>', 'start');
      await new Promise((resolve) => {
        const go = () => {
          try {
            Module.moxAudioContext = new AudioContext({sampleRate: kMusicRate, latencyHint: 'playback'});
          } catch (e) {
            console.warn('no Web Audio: ' + e);
          }
          resolve();
        };
        overlay.addEventListener('click', go, {once: true});
      });
      if (Module.moxAudioContext) await Module.moxAudioContext.resume().catch(() => {});
    }
    overlay.hidden = true;
    setState('running');
    startProgram(files);
  }

  window.addEventListener('error', (e) => {
    if (mox.state === 'running' || mox.state === 'loading') fail(e.message || 'a script error');
  });
  start();
})();
