<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Welcome to Tarnel</title>
<link rel="icon" href="mark.svg" type="image/svg+xml">
<link rel="stylesheet" href="style.css">
<link rel="modulepreload" href="api.js">
<link rel="modulepreload" href="ui.js">
<script type="module" src="firstrun.js"></script>
</head>
<body>
<header class="top" id="top"></header>
<main>
  <div id="notice" class="notice" role="status" aria-live="polite" hidden></div>
  <section class="card">
    <h1>Welcome to Tarnel</h1>
    <p>Tarnel records your calls, in any application (a browser, a meeting or messenger client) and in Skype. It runs
      in the background with an icon in the tray; when a call starts it records both sides into one file: you on the
      left channel, the other side on the right.</p>
    <div class="notice" id="without-skype" hidden>
      <p>Skype was not found on this computer: the calls of other applications are recorded from the sound server.</p>
      <label class="check"><input type="checkbox" id="record-apps"> Record calls of other applications automatically</label>
    </div>
    <ol class="steps">
      <li><strong>Where recordings go.</strong> Into the folder <span class="folder" id="folder">…</span>
        <span id="folder-links"></span></li>
      <li><strong>The format.</strong> <span id="format">…</span></li>
      <li><strong>Recording.</strong> <span id="auto-record">…</span></li>
      <li><strong>Your online account (optional).</strong> <span id="account">…</span></li>
      <li><strong>Try it.</strong> <span id="try"></span></li>
    </ol>
    <p id="library-link"></p>
  </section>
</main>
</body>
</html>
