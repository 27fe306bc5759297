// The call being recorded: its time, the sound arriving from its source
// (Skype, or the sound server for any application's call), the
// recorder's figures (asked once a second) and notes typed during the call,
// each with the time into the call it was written at.
import * as api from "./api.js";
import { el, notice, startPage, formatSeconds } from "./ui.js";

const POLL_MS = 1000;
// Skype sends 16,000 samples of 2 bytes a second on each port; the
// recording holds both as stereo.
const STREAM_BYTES_PER_SECOND = 32000;
const STEREO_BYTES_PER_SECOND = 64000;

const $ = (id) => document.getElementById(id);
let previous = null;     // the last figures and when they came
let elapsedAt = null;    // { seconds, time }: the recording's time when last asked
let pollTimer = 0;

function setBar(id, fraction) {
    const bar = $(id);
    const percent = Math.round(Math.min(1, Math.max(0, fraction)) * 100);
    bar.firstChild.style.width = percent + "%";
    bar.setAttribute("aria-valuenow", String(percent));
}

function sizeText(bytes) {
    if (bytes < 1024)
        return bytes + " B";
    if (bytes < 1048576)
        return (bytes / 1024).toFixed(1) + " kB";
    return (bytes / 1048576).toFixed(2) + " MB";
}

// The program names where calls come from ('cs') and says its state ('st').
const SOURCE_NAMES = { "skype": "Skype", "sound server": "the sound server" };

function showState(info) {
    const ready = Boolean(info.cs);
    const recording = Number(info.rip) === 1;
    $("skype-dot").className = "dot" + (ready ? " on" : "");
    $("skype-state").textContent = info.st || (Number(info.sc) === 1 ? "Ready to record Skype calls" : "Waiting for Skype");
    for (const name of document.querySelectorAll(".source-name"))
        name.textContent = SOURCE_NAMES[info.cs] || "Skype";
    $("recording-dot").className = "dot" + (recording ? " rec" : "");
    $("recording-state").textContent = recording ? "Recording a call" : "Not recording";
    $("live").hidden = !recording;
    $("idle").hidden = recording;
    return recording;
}

function showFigures(figures) {
    const now = performance.now();
    const seconds = Number(figures.du) || 0;
    elapsedAt = { seconds, time: now };
    $("elapsed").textContent = formatSeconds(seconds);
    const bs = Number(figures.bs) || 0;
    const br = Number(figures.br) || 0;
    const bq = Number(figures.bq) || 0;
    const be = Number(figures.be) || 0;
    if (previous) {
        const span = Math.max(0.001, (now - previous.time) / 1000);
        const micRate = Math.max(0, bs - previous.bs) / span;
        const speakerRate = Math.max(0, br - previous.br) / span;
        setBar("mic-bar", micRate / STREAM_BYTES_PER_SECOND);
        setBar("speaker-bar", speakerRate / STREAM_BYTES_PER_SECOND);
        $("mic-rate").textContent = sizeText(Math.round(micRate)) + "/s";
        $("speaker-rate").textContent = sizeText(Math.round(speakerRate)) + "/s";
    }
    previous = { bs, br, time: now };
    setBar("queue-bar", bq / STEREO_BYTES_PER_SECOND);
    $("queue-bar").classList.toggle("hot", bq > STEREO_BYTES_PER_SECOND / 2);
    $("queue-size").textContent = sizeText(bq);
    $("written").textContent = sizeText(be) + " · " + formatSeconds(be / STEREO_BYTES_PER_SECOND);
    $("received").textContent = sizeText(bs) + " / " + sizeText(br);
    $("load").textContent = Math.round((Number(figures.cl) || 0) * 100) + " %";
}

// Asks for the state and the figures, then again a second after the reply
// (never faster, however slow the answers are).
async function poll() {
    clearTimeout(pollTimer);
    const info = await api.info();
    if (showState(info))
        showFigures(await api.stats());
    else
        previous = elapsedAt = null;
    pollTimer = setTimeout(() => poll().catch(() => {}), POLL_MS);
}

// The time stamp of a note: the time into the call, or the time of day
// when no call is recorded.
function noteTime() {
    if (elapsedAt)
        return formatSeconds(elapsedAt.seconds + (performance.now() - elapsedAt.time) / 1000);
    const now = new Date();
    return [now.getHours(), now.getMinutes(), now.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

async function addNote(event) {
    event.preventDefault();
    const input = $("note");
    const text = input.value.trim();
    if (!text)
        return;
    const stamp = noteTime();
    try {
        await api.records({ a: "an", ts: stamp, b: text });
    } catch (error) {
        return;
    }
    input.value = "";
    $("notes").append(el("li", {}, el("time", { text: stamp }), el("span", { text })));
    notice(elapsedAt ? "Note added to this recording." : "Note kept for the next recording.", "ok");
}

$("note-form").addEventListener("submit", addNote);
// "bui" 0: the page was opened outside Tarnel's browser window; it then
// stands alone, without the links to the other pages.
startPage("stats", poll, { showNavigation: api.params.get("bui") !== "0" });
