// How to check that recording works: Skype's test call, placed by Tarnel,
// and the program's state followed while it runs.
import * as api from "./api.js";
import { el, clear, startPage, act, pageLink } from "./ui.js";

const POLL_MS = 2000;
const $ = (id) => document.getElementById(id);
let countAtStart = null;
let pollTimer = 0;

function showState(info) {
    const connected = Number(info.sc) === 1;
    const recording = Number(info.rip) === 1;
    const count = Number(info.nr) || 0;
    $("skype-dot").className = "dot" + (connected ? " on" : "");
    $("skype-state").textContent = connected ? "Connected to Skype" : "Waiting for Skype";
    $("recording-dot").className = "dot" + (recording ? " rec" : "");
    $("recording-state").textContent = recording ? "Recording a call" : "Not recording";
    $("record-count").textContent = count + (count === 1 ? " recording in the library" : " recordings in the library");
    $("test-call").disabled = !connected;
    if (countAtStart !== null && count > countAtStart) {
        clear($("result")).append("The test call was recorded. ", pageLink("records", "Open the library"), ".");
        countAtStart = null;
    }
}

async function poll() {
    clearTimeout(pollTimer);
    showState(await api.info());
    pollTimer = setTimeout(() => poll().catch(() => {}), POLL_MS);
}

$("test-call").addEventListener("click", async () => {
    const info = await api.info().catch(() => null);
    if (!info)
        return;
    const reply = await act(api.records({ a: "stc" }));
    if (reply && api.succeeded(reply)) {
        countAtStart = Number(info.nr) || 0;
        clear($("result")).append(el("span", { text: "Skype is calling the test service…" }));
    }
});

startPage("demo", poll);
