<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarnel – Test recording</title>
<link rel="icon" href="mark.svg" type="image/svg+xml">
<link rel="stylesheet" href="style.css">
<link rel="modulepreload" href="api.js">
<link rel="modulepreload" href="ui.js">
<script type="module" src="demo.js"></script>
</head>
<body>
<header class="top" id="top"></header>
<main>
  <div id="notice" class="notice" role="status" aria-live="polite" hidden></div>
  <section class="card">
    <h1>Check that recording works</h1>
    <div class="state-line" aria-live="polite">
      <span><span class="dot" id="skype-dot"></span><span id="skype-state">Skype: …</span></span>
      <span><span class="dot" id="recording-dot"></span><span id="recording-state">…</span></span>
      <span id="record-count"></span>
    </div>
  </section>
  <section class="card">
    <h2>Call Skype's test service</h2>
    <p>Skype offers a sound test call ("Echo / Sound Test Service"). Tarnel can place it for you:</p>
    <p><button type="button" class="primary" id="test-call">Start the test call</button></p>
    <ol class="steps">
      <li>Skype calls the test service. A recorded voice answers and asks you to speak after the beep.</li>
      <li>Tarnel starts recording as soon as the call is answered (when automatic recording is on; otherwise Tarnel's
        notice offers to record it). The toolbar's light blinks and the tray icon shows a red dot.</li>
      <li>Say a few words. The service plays them back to you, then hangs up.</li>
      <li>When the call ends Tarnel saves the recording, shows "Recording finished." and lists it in the library. Calls
        shorter than the minimum length set under Advanced are not kept.</li>
      <li>Open the recording in the library and play it: your voice is on the left channel, the other side on the right.</li>
    </ol>
    <p id="result" aria-live="polite"></p>
  </section>
</main>
</body>
</html>
