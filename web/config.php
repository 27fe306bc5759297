<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarnel – Settings</title>
<link rel="icon" href="mark.svg" type="image/svg+xml">
<link rel="stylesheet" href="style.css">
<link rel="modulepreload" href="api.js">
<link rel="modulepreload" href="ui.js">
<script type="module" src="config.js"></script>
</head>
<body>
<header class="top" id="top"></header>
<main>
  <div id="notice" class="notice" role="status" aria-live="polite" hidden></div>
  <h1>Settings</h1>
  <div class="settings">
    <div class="tabs" role="tablist" aria-label="Groups of settings" aria-orientation="vertical">
      <button type="button" role="tab" id="tab-general" aria-controls="general">General</button>
      <button type="button" role="tab" id="tab-update" aria-controls="update">Update</button>
      <button type="button" role="tab" id="tab-recording" aria-controls="recording">Recording</button>
      <button type="button" role="tab" id="tab-association" aria-controls="association">Association</button>
      <button type="button" role="tab" id="tab-advanced" aria-controls="advanced">Advanced</button>
      <button type="button" role="tab" id="tab-contacts" aria-controls="contacts">Contacts</button>
    </div>

    <section class="card panel" role="tabpanel" id="general" aria-labelledby="tab-general">
      <h2>General</h2>
      <div class="field"><span>Store recorded calls in:</span>
        <div class="folder" id="rd">…</div></div>
      <div class="row">
        <button type="button" id="choose-folder">Change folder…</button>
        <button type="button" id="open-folder">Open folder</button>
      </div>
      <label class="check"><input type="checkbox" id="ar" data-group="sg"> Automatically record Skype calls</label>
      <label class="check"><input type="checkbox" id="dn" data-group="sg"> Disable all notifications</label>
      <label class="check"><input type="checkbox" id="rs" data-group="sg"> Run at startup</label>
      <label class="check"><input type="checkbox" id="st" data-group="sg"> Show toolbar when recording</label>
      <label class="check"><input type="checkbox" id="ls" data-group="sg"> Enable logging</label>
      <div class="row"><button type="button" id="open-log">Open log file</button></div>
    </section>

    <section class="card panel" role="tabpanel" id="update" aria-labelledby="tab-update" hidden>
      <h2>Update</h2>
      <label class="check"><input type="checkbox" id="au" data-group="su"> Check for updates</label>
      <label class="check indented"><input type="checkbox" id="ad" data-group="su"> Download updates automatically</label>
      <label class="check indented"><input type="checkbox" id="ask" data-group="su"> Ask before installing</label>
      <div class="row"><button type="button" id="check-now">Check now</button><span id="update-result"></span></div>
    </section>

    <section class="card panel" role="tabpanel" id="recording" aria-labelledby="tab-recording" hidden>
      <h2>Recording</h2>
      <label class="check"><input type="radio" name="format" id="format-wav" value="1" data-group="sr"> Record as WAV (16 kHz, stereo)</label>
      <label class="check"><input type="radio" name="format" id="format-mp3" value="2" data-group="sr"> Record as MP3</label>
      <div class="form-grid indented">
        <label for="mm">Channels</label>
        <select id="mm" data-group="sr"><option value="1">1 – Mono</option><option value="0">2 – Stereo</option></select>
        <label for="sr">Sampling rate (Hz)</label>
        <select id="sr" data-group="sr"></select>
        <label for="br">Bit rate (kbps)</label>
        <select id="br" data-group="sr"></select>
      </div>
      <div class="row"><button type="button" id="transcription">Settings for transcription</button>
        <span class="muted">MP3, stereo, 16000 Hz, 128 kbps</span></div>
      <label class="check"><input type="checkbox" id="ra" data-group="sap"> Record calls of other applications
        automatically (Zoom, Teams, browsers, ...)</label>
      <div class="field indented">
        <label for="an">Only these applications (one name per line; none: all)</label>
        <textarea id="an" rows="4" spellcheck="false" autocomplete="off" data-group="sap"></textarea>
      </div>
      <label class="check"><input type="checkbox" id="tr" data-group="str"> Transcribe each recording on this
        computer, so the library finds calls by what was said (US English; nothing leaves the computer)</label>
      <div class="row indented"><button type="button" id="transcribe-all">Transcribe earlier recordings</button></div>
    </section>

    <section class="card panel" role="tabpanel" id="association" aria-labelledby="tab-association" hidden>
      <h2>Association</h2>
      <p id="association-state" class="muted"></p>
      <form id="associate-form" class="form-grid" autocomplete="off" novalidate>
        <label for="un">Registered e-mail</label>
        <input type="email" id="un" autocomplete="username">
        <label for="password">Password</label>
        <input type="password" id="password" autocomplete="current-password">
        <span></span>
        <label class="check"><input type="checkbox" id="uc"> Automatically upload a copy to my account</label>
        <span></span>
        <div class="row">
          <button type="submit" class="primary" id="associate" disabled>Associate</button>
          <button type="button" id="disassociate">Disassociate</button>
        </div>
      </form>
      <p class="muted">The password never leaves this page: only its SHA-1 digest is sent to Tarnel, which checks it with the
        online service.</p>
    </section>

    <section class="card panel" role="tabpanel" id="advanced" aria-labelledby="tab-advanced" hidden>
      <h2>Advanced</h2>
      <div class="form-grid">
        <label for="rt">Discard recordings shorter than (seconds)</label>
        <input type="number" id="rt" min="0" max="300" step="1" data-group="sad">
        <label for="tf">File name time stamp</label>
        <select id="tf" data-group="sad"></select>
      </div>
    </section>

    <section class="card panel" role="tabpanel" id="contacts" aria-labelledby="tab-contacts" hidden>
      <h2>Contacts</h2>
      <p class="muted">Skype contacts that are always recorded, never recorded, or asked about, whatever
        automatic recording says. Set them from a recording in the library or from the prompt to record a call.
        Other applications whose calls are recorded from the sound server are listed by their name, as
        "app:&lt;name&gt;".</p>
      <table class="contact-rules" aria-label="Recording rules per contact">
        <thead><tr><th scope="col">Contact</th><th scope="col">Skype name or application</th><th scope="col">Rule</th>
          <th scope="col">Set on</th><th scope="col"></th></tr></thead>
        <tbody id="contact-rules"></tbody>
      </table>
      <p id="no-contact-rules" class="muted" hidden>No contact has a rule: automatic recording decides for every call.</p>
    </section>
  </div>
</main>
</body>
</html>
