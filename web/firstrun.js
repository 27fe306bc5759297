// A short welcome: where recordings go, their format, automatic recording
// and the optional online account, each with a link to change it. Without
// Skype it says that other applications' calls are recorded from the sound
// server, with the switch for it.
import * as api from "./api.js";
import { act, clear, startPage, pageLink } from "./ui.js";

const $ = (id) => document.getElementById(id);

async function showWithoutSkype(settings) {
    const info = await api.info();
    $("without-skype").hidden = Number(info.ns) !== 1;
    const box = $("record-apps");
    box.checked = String(settings.ra) === "1";
    box.onchange = () => act(api.config({ a: "sap", ra: box.checked ? 1 : 0, an: settings.an || "" }), {
        success: box.checked ? "Calls of other applications are recorded." : "Calls of other applications are not recorded.",
    });
}

async function load() {
    const reply = await api.config({ a: "l" });
    const s = typeof reply.s === "object" ? reply.s : {};
    await showWithoutSkype(s);
    $("folder").textContent = s.rd || "…";
    clear($("folder-links")).append("(", pageLink("config", "change it", { tab: "general" }), ")");
    $("format").textContent = String(s.rf) === "1"
        ? "Recordings are kept as WAV files (16 kHz, stereo)."
        : "Recordings are converted to MP3 (" + s.sr + " Hz, " + s.br + " kbps) when the call ends.";
    clear($("auto-record")).append(String(s.ar) === "1"
        ? "Every call is recorded automatically. "
        : "Tarnel asks before recording each call. ", pageLink("config", "Change this", { tab: "general" }), ".");
    clear($("account")).append(String(s.as) === "1"
        ? "This machine uploads to " + s.un + "'s account. "
        : "Associate this machine with your account to upload recordings. ",
        pageLink("config", "Association settings", { tab: "association" }), ".");
    clear($("try")).append(pageLink("demo", "Make a test call"), " to check that everything works.");
    clear($("library-link")).append(pageLink("records", "Go to the library"), ` (${Number(reply.nr) || 0} recordings).`);
}

startPage("firstrun", load);
