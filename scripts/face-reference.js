#!/usr/bin/env node
// Runs the face networks of @vladmandic/face-api under Node.js with the pure-JavaScript
// tfjs back end and writes the reference outputs the C++ networks are tested against.
// Not run by CI: the fixtures it writes are committed. See scripts/face-reference.
//
//   face-reference.js fixtures <fixture dir>   write the inputs and reference.json
//   face-reference.js bench <list file>        time the JavaScript pipeline (wasm back end),
//                                              decoding included
//
// Images reach JavaScript as raw RGB bytes written by the vips command-line tool, so both
// sides see the same decoded pixels without a JavaScript image decoder.
'use strict';

const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const root = path.resolve(__dirname, '..');
const deps = process.env.TAVIK_DEPS_DIR || path.join(root, '.deps');
const faceApiDir = path.join(deps, 'face-api');
const modelDir = path.join(faceApiDir, 'model');

const tf = require('@tensorflow/tfjs');
const faceapi = require(path.join(faceApiDir, 'dist', 'face-api.node-wasm.js'));

function vips(...args) { return execFileSync('vips', args.map(String), { stdio: ['ignore', 'pipe', 'inherit'] }); }

function header(file, field) {
  return Number(execFileSync('vipsheader', ['-f', field, file]).toString().trim());
}

// Decodes an image file to an int32 [h, w, 3] tensor through libvips.
function readRgb(file) {
  const tmp = path.join(fs.mkdtempSync(path.join(require('os').tmpdir(), 'face-ref-')), 'img.raw');
  const width = header(file, 'width');
  const height = header(file, 'height');
  vips('rawsave', file, tmp);
  const bytes = fs.readFileSync(tmp);
  fs.rmSync(path.dirname(tmp), { recursive: true });
  if (bytes.length !== width * height * 3) throw new Error(`${file}: expected 8-bit RGB`);
  return tf.tensor3d(Int32Array.from(bytes), [height, width, 3], 'int32');
}

async function loadNets() {
  await faceapi.nets.ssdMobilenetv1.loadFromDisk(modelDir);
  await faceapi.nets.faceLandmark68Net.loadFromDisk(modelDir);
  await faceapi.nets.faceRecognitionNet.loadFromDisk(modelDir);
}

const round = (v) => Number(v.toFixed(7));

async function writeFixtures(outDir) {
  await tf.setBackend('cpu');
  await tf.ready();
  await loadNets();
  fs.mkdirSync(outDir, { recursive: true });
  const sample = path.join(faceApiDir, 'demo', 'sample1.jpg');

  // Inputs: a 512 x 512 view of the first sample photo (three faces) and one face cut
  // from it at the two sizes the landmark and recognition networks take.
  const detectInput = path.join(outDir, 'detect-512.jpg');
  const wide = path.join(outDir, 'wide.v');
  vips('thumbnail', sample, wide, 768);
  vips('extract_area', wide, `${detectInput}[Q=90,strip]`, 150, 0, 512, 512);
  fs.rmSync(wide);

  const image = readRgb(detectInput);
  const batch = faceapi.tf.cast(faceapi.tf.expandDims(image), 'float32');
  const { boxes, scores } = faceapi.nets.ssdMobilenetv1.forwardInput(await faceapi.toNetInput(batch));
  const boxData = boxes[0].arraySync();
  const scoreData = Array.from(scores[0].dataSync());
  const order = scoreData.map((s, i) => i).sort((a, b) => scoreData[b] - scoreData[a]).slice(0, 20);
  const anchors = order.map((i) => ({ index: i, score: round(scoreData[i]), box: boxData[i].map(round) }));
  const faces = await faceapi.nets.ssdMobilenetv1.locateFaces(image, { minConfidence: 0.5 });
  const detections = faces.map((f) => ({
    score: round(f.score),
    box: [f.relativeBox.x, f.relativeBox.y, f.relativeBox.width, f.relativeBox.height].map(round),
  }));

  // The face: the best detection widened by a fifth, as a square.
  const best = faces[0].box;
  const side = Math.round(Math.max(best.width, best.height) * 1.2);
  const left = Math.max(0, Math.round(best.x + best.width / 2 - side / 2));
  const top = Math.max(0, Math.round(best.y + best.height / 2 - side / 2));
  const cut = path.join(outDir, 'cut.v');
  vips('extract_area', detectInput, cut, left, top, Math.min(side, 512 - left), Math.min(side, 512 - top));
  const landmarkInput = path.join(outDir, 'face-112.png');
  const chipInput = path.join(outDir, 'chip-150.png');
  vips('thumbnail', cut, landmarkInput, 112, '--height', 112, '--size', 'force');
  vips('thumbnail', cut, chipInput, 150, '--height', 150, '--size', 'force');
  fs.rmSync(cut);

  const face112 = faceapi.tf.cast(faceapi.tf.expandDims(readRgb(landmarkInput)), 'float32');
  const landmarkOut = faceapi.nets.faceLandmark68Net.runNet(await faceapi.toNetInput(face112));
  const landmarks = Array.from(landmarkOut.dataSync()).map(round);
  const descriptor = Array.from(await faceapi.nets.faceRecognitionNet.computeFaceDescriptor(readRgb(chipInput))).map(round);

  const reference = {
    generator: `face-api ${faceapi.version}, tfjs ${tf.version_core}, back end ${tf.getBackend()}`,
    detector: { input: 'detect-512.jpg', anchors, detections },
    landmarks: { input: 'face-112.png', values: landmarks },
    recognition: { input: 'chip-150.png', descriptor },
  };
  fs.writeFileSync(path.join(outDir, 'reference.json'), `${JSON.stringify(reference, null, 1)}\n`);
  console.log(`wrote ${outDir}: ${detections.length} faces on the detector input`);
}

// Decodes an image file in one run of the vips tool, into its own format: a 64-byte header
// whose words at 4, 8, 12 and 20 are width, height, bands and band format (0 for 8 bits),
// in the byte order the magic word at 0 shows, then the pixels.
function decodeOnce(file, dir) {
  const out = path.join(dir, 'image.v');
  vips('copy', file, out);
  const b = fs.readFileSync(out);
  const little = b.readUInt32LE(0) === 0x08f2a6b6;
  const word = (at) => (little ? b.readInt32LE(at) : b.readInt32BE(at));
  const [width, height, bands, format] = [word(4), word(8), word(12), word(20)];
  if (bands !== 3 || format !== 0) throw new Error(`${file}: expected 8-bit RGB`);
  return tf.tensor3d(Int32Array.from(b.subarray(64, 64 + width * height * 3)), [height, width, 3], 'int32');
}

// Times decoding, detection, landmarks and descriptors per photo; prints one JSON line.
async function bench(listFile) {
  const wasm = require('@tensorflow/tfjs-backend-wasm');
  const wasmDir = path.dirname(require.resolve('@tensorflow/tfjs-backend-wasm/dist/tfjs-backend-wasm.wasm'));
  wasm.setWasmPaths(`${wasmDir}/`);
  await tf.setBackend('wasm');
  await tf.ready();
  await loadNets();
  const files = fs.readFileSync(listFile, 'utf8').split('\n').filter((l) => l);
  const options = new faceapi.SsdMobilenetv1Options({ minConfidence: 0.5 });
  const dir = fs.mkdtempSync(path.join(require('os').tmpdir(), 'face-bench-'));
  // One warm-up run so that lazy initialisation is not timed.
  const first = decodeOnce(files[0], dir);
  await faceapi.detectAllFaces(first, options).withFaceLandmarks().withFaceDescriptors();
  first.dispose();
  let faces = 0;
  let decodeMs = 0;
  const t0 = performance.now();
  for (const file of files) {
    const t = performance.now();
    const image = decodeOnce(file, dir);
    decodeMs += performance.now() - t;
    const result = await faceapi.detectAllFaces(image, options).withFaceLandmarks().withFaceDescriptors();
    image.dispose();
    faces += result.length;
  }
  const ms = performance.now() - t0;
  fs.rmSync(dir, { recursive: true });
  const threads = tf.env().getBool('WASM_HAS_MULTITHREAD_SUPPORT');
  console.log(JSON.stringify({ backend: tf.getBackend(), threads, images: files.length, faces, ms, decodeMs }));
}

const [mode, arg] = process.argv.slice(2);
const run = mode === 'fixtures' ? writeFixtures : mode === 'bench' ? bench : null;
if (!run || !arg) {
  console.error('usage: face-reference.js fixtures <dir> | bench <list file>');
  process.exit(2);
}
run(arg).catch((e) => { console.error(e); process.exit(1); });
