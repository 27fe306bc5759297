<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarnel – Recording</title>
<link rel="icon" href="mark.svg" type="image/svg+xml">
<link rel="stylesheet" href="style.css">
<link rel="modulepreload" href="api.js">
<link rel="modulepreload" href="ui.js">
<script type="module" src="stats.js"></script>
</head>
<body>
<header class="top" id="top"></header>
<main>
  <div id="notice" class="notice" role="status" aria-live="polite" hidden></div>

  <section class="card" aria-labelledby="state-title">
    <h1 id="state-title">Recording</h1>
    <div class="state-line">
      <span><span class="dot" id="skype-dot"></span><span id="skype-state">…</span></span>
      <span><span class="dot" id="recording-dot"></span><span id="recording-state">…</span></span>
    </div>
  </section>

  <section class="card" id="idle" hidden>
    <h2>No call is being recorded</h2>
    <p class="muted">When a call is recorded, its time, the sound arriving from <span class="source-name">Skype</span>
      and Tarnel's figures show here, updated every second. Notes you add now are kept with the next recording.</p>
  </section>

  <section class="card" id="live" hidden aria-label="The call being recorded">
    <div class="row"><span class="live-dot" aria-hidden="true"></span><span>Recording for</span></div>
    <div class="elapsed" id="elapsed" aria-live="off">00:00:00</div>
    <h2>Sound arriving from <span class="source-name">Skype</span></h2>
    <div class="meter"><span>Microphone</span><div class="bar" id="mic-bar" role="meter" aria-label="Microphone stream"
      aria-valuemin="0" aria-valuemax="100"><span></span></div><span id="mic-rate">–</span></div>
    <div class="meter"><span>Speaker</span><div class="bar" id="speaker-bar" role="meter" aria-label="Speaker stream"
      aria-valuemin="0" aria-valuemax="100"><span></span></div><span id="speaker-rate">–</span></div>
    <div class="meter"><span>Waiting to be written</span><div class="bar" id="queue-bar" role="meter" aria-label="Queued audio"
      aria-valuemin="0" aria-valuemax="100"><span></span></div><span id="queue-size">–</span></div>
    <div class="stats-grid">
      <div><div class="muted">Written to the file</div><div class="figure" id="written">–</div></div>
      <div><div class="muted">Received (microphone / speaker)</div><div class="figure" id="received">–</div></div>
      <div><div class="muted">Processor load</div><div class="figure" id="load">–</div></div>
    </div>
  </section>

  <section class="card" aria-labelledby="notes-title">
    <h2 id="notes-title">Notes</h2>
    <form class="row" id="note-form">
      <input type="text" id="note" class="grow" aria-label="Note" placeholder="Type a note and press Enter" autocomplete="off">
      <button type="submit" class="primary">Add note</button>
    </form>
    <ul class="notes-list" id="notes" aria-label="Notes added"></ul>
  </section>
</main>
</body>
</html>
