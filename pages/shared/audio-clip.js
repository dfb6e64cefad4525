// A microphone recording made ready for the dictation request: decoded,
// rendered into one channel at 16,000 Hz and written as a canonical 16-bit
// PCM WAV file in base64. Defines the frozen global KeltoAudioClip:
//   transcodeToWav16k(clip)  a Blob of the recorder's audio → Promise of the
//                            WAV as base64 text, or null (no decoder or
//                            renderer in the page, a clip too large or too
//                            long, or any failure);
//   samplesToWav16k(samples, sampleRate)  mono samples from -1 to 1 heard at
//                            their own rate → Promise of the WAV at 16 kHz
//                            as base64 text, or null (as above);
//   wavFromSamples(samples, sampleRate)  the WAV file's bytes (Uint8Array)
//                            for mono samples from -1 to 1.
(function () {
  "use strict";
  if (globalThis.KeltoAudioClip) return;

  const WAV_SAMPLE_RATE = 16000;
  const WAV_HEADER_BYTES = 44;
  // A spoken question is at most 2 minutes; these bound what the page will
  // decode and render whatever the recorder handed over.
  const MAX_CLIP_BYTES = 16 * 1024 * 1024;
  const MAX_CLIP_SECONDS = 300;

  function ascii(view, at, text) {
    for (let i = 0; i < text.length; i += 1) view.setUint8(at + i, text.charCodeAt(i));
  }

  function wavFromSamples(samples, sampleRate) {
    const dataBytes = samples.length * 2;
    const bytes = new Uint8Array(WAV_HEADER_BYTES + dataBytes);
    const view = new DataView(bytes.buffer);
    ascii(view, 0, "RIFF");
    view.setUint32(4, 36 + dataBytes, true);
    ascii(view, 8, "WAVE");
    ascii(view, 12, "fmt ");
    view.setUint32(16, 16, true);          // size of the fmt chunk
    view.setUint16(20, 1, true);           // PCM
    view.setUint16(22, 1, true);           // mono
    view.setUint32(24, sampleRate, true);
    view.setUint32(28, sampleRate * 2, true);  // bytes a second
    view.setUint16(32, 2, true);           // bytes a frame
    view.setUint16(34, 16, true);          // bits a sample
    ascii(view, 36, "data");
    view.setUint32(40, dataBytes, true);
    for (let i = 0; i < samples.length; i += 1) {
      const value = Number(samples[i]);
      const sample = Number.isNaN(value) ? 0 : Math.max(-1, Math.min(1, value));
      view.setInt16(WAV_HEADER_BYTES + i * 2, sample < 0 ? sample * 32768 : sample * 32767, true);
    }
    return bytes;
  }

  function toBase64(bytes) {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  async function transcodeToWav16k(clip) {
    try {
      const Offline = globalThis.OfflineAudioContext || globalThis.webkitOfflineAudioContext;
      if (typeof Offline !== "function" || !clip || typeof clip.arrayBuffer !== "function") return null;
      if (typeof clip.size === "number" && clip.size > MAX_CLIP_BYTES) return null;
      const data = await clip.arrayBuffer();
      if (data.byteLength === 0 || data.byteLength > MAX_CLIP_BYTES) return null;
      // An offline context decodes without opening an audio device.
      const decoded = await new Offline(1, 1, WAV_SAMPLE_RATE).decodeAudioData(data);
      return await render16k(Offline, decoded);
    } catch (_) {
      return null;
    }
  }

  // Rendering into one channel at 16 kHz mixes a stereo clip down and
  // resamples it.
  async function render16k(Offline, buffer) {
    if (!Number.isFinite(buffer.duration) || buffer.duration > MAX_CLIP_SECONDS) return null;
    const frames = Math.max(1, Math.ceil(buffer.duration * WAV_SAMPLE_RATE));
    const renderer = new Offline(1, frames, WAV_SAMPLE_RATE);
    const source = renderer.createBufferSource();
    source.buffer = buffer;
    source.connect(renderer.destination);
    source.start(0);
    const rendered = await renderer.startRendering();
    return toBase64(wavFromSamples(rendered.getChannelData(0), WAV_SAMPLE_RATE));
  }

  async function samplesToWav16k(samples, sampleRate) {
    try {
      const Offline = globalThis.OfflineAudioContext || globalThis.webkitOfflineAudioContext;
      if (typeof Offline !== "function" || !samples || !samples.length || !(sampleRate > 0)) return null;
      if (samples.length / sampleRate > MAX_CLIP_SECONDS) return null;
      const buffer = new Offline(1, 1, WAV_SAMPLE_RATE).createBuffer(1, samples.length, sampleRate);
      buffer.getChannelData(0).set(samples);
      return await render16k(Offline, buffer);
    } catch (_) {
      return null;
    }
  }

  Object.defineProperty(globalThis, "KeltoAudioClip", {
    value: Object.freeze({
      WAV_SAMPLE_RATE: WAV_SAMPLE_RATE,
      transcodeToWav16k: transcodeToWav16k,
      samplesToWav16k: samplesToWav16k,
      wavFromSamples: wavFromSamples,
    }),
  });
})();
