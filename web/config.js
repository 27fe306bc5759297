// The settings, grouped as Tarnel's configuration window groups them. Each
// change is sent at once with the rest of its group, and the page shows the
// settings as the program answers them.
import * as api from "./api.js";
import { el, clear, notice, startPage, act, plainText, firstLink } from "./ui.js";

const SAMPLING_RATES = ["8000", "16000", "24000", "44100", "48000"];
const BIT_RATES = ["32", "40", "48", "56", "64", "80", "96", "112", "128", "144", "160", "192", "224", "256"];
// The file name time stamps, in the order of the program's table.
const TIME_FORMATS = ["%I %M %p, %A, %d %B %Y", "%I %M %p, %a, %d %b %y", "%I.%M %p, %d-%m-%y", "%H.%M, %d-%m-%y",
    "%d-%m-%y", "%I.%M %p, %m-%d-%y", "%H.%M, %m-%d-%y", "%m-%d-%y", "%I.%M %p", "%H.%M"];
const EMAIL = /([^@]+)@([A-Za-z0-9.\-_].)+([A-Za-z0-9]+)/;
// The online service and the folder chooser keep the program busy: wait longer.
const SERVICE_TIMEOUT_MS = 90000;
const CHOOSER_TIMEOUT_MS = 30 * 60000;
// The most bytes (UTF-8) of application names the program keeps; it refuses
// a longer list, so the page says so instead of sending it.
const APPLICATION_NAMES_BYTES = 4095;

const $ = (id) => document.getElementById(id);
let settings = null;

// ----- showing the settings -----

function flag(value) {
    return String(value) === "1";
}

function fillChoices(select, values, current) {
    clear(select);
    for (const value of values)
        select.append(el("option", { value, text: value }));
    if (!values.includes(String(current)))
        select.append(el("option", { value: String(current), text: String(current) }));
    select.value = String(current);
}

function show(values) {
    settings = values;
    $("rd").textContent = values.rd;
    for (const id of ["ar", "dn", "rs", "st", "ls", "au", "ad"])
        $(id).checked = flag(values[id]);
    $("ask").checked = !flag(values.ai);
    $("ad").disabled = $("ask").disabled = !flag(values.au);
    const mp3 = String(values.rf) !== "1";
    $("format-mp3").checked = mp3;
    $("format-wav").checked = !mp3;
    $("mm").value = flag(values.mm) ? "1" : "0";
    fillChoices($("sr"), SAMPLING_RATES, values.sr);
    fillChoices($("br"), BIT_RATES, values.br);
    for (const id of ["mm", "sr", "br"])
        $(id).disabled = !mp3;
    $("ra").checked = flag(values.ra);
    // Not under the user's hands: an earlier change's reply may come while they type.
    if (document.activeElement !== $("an"))
        $("an").value = values.an ?? "";
    $("an").disabled = !flag(values.ra);
    $("tr").checked = flag(values.tr);
    $("rt").value = values.rt;
    const tf = clear($("tf"));
    const now = new Date();
    TIME_FORMATS.forEach((pattern, index) => tf.append(el("option", { value: index, text: strftime(pattern, now) })));
    if (!(Number(values.tf) >= 0 && Number(values.tf) < TIME_FORMATS.length))
        tf.append(el("option", { value: values.tf, text: "Format " + values.tf }));
    tf.value = String(values.tf);
    const associated = flag(values.as);
    clear($("association-state")).append(associated
        ? el("span", {}, "This machine is associated with ", el("strong", { text: values.un }), "'s account.")
        : "This machine is not associated with an online account. Associate it to upload recordings.");
    $("disassociate").disabled = !associated;
    if (associated && !$("un").value)
        $("un").value = values.un;
    $("uc").checked = flag(values.uc);
    $("uc").disabled = !associated && !canAssociate();
    $("associate").disabled = !canAssociate();
}

async function load() {
    const reply = await api.config({ a: "l" });
    if (!api.succeeded(reply) || typeof reply.s !== "object") {
        notice(typeof reply.s === "string" ? reply.s : "The settings could not be read.", "error");
        return;
    }
    show(reply.s);
}

// A setter's reply: the whole settings object with the change applied.
async function send(values, timeoutMs) {
    const reply = await act(api.config(values, timeoutMs), { success: false });
    if (reply && api.succeeded(reply) && typeof reply.s === "object") {
        show(reply.s);
        notice("Settings saved.", "ok");
    } else if (settings) {
        show(settings);
    }
    return reply;
}

const bit = (checked) => (checked ? 1 : 0);

const GROUPS = {
    sg: () => ({ a: "sg", ar: bit($("ar").checked), dn: bit($("dn").checked), rs: bit($("rs").checked),
                 st: bit($("st").checked), ls: bit($("ls").checked) }),
    su: () => ({ a: "su", au: bit($("au").checked), dl: bit($("ad").checked), ai: bit(!$("ask").checked) }),
    sr: () => ({ a: "sr", rf: $("format-wav").checked ? 1 : 2, mm: $("mm").value, sr: $("sr").value, br: $("br").value }),
    sad: () => ({ a: "sad", rt: clampThreshold($("rt").value), tf: $("tf").value }),
    sap: applicationRecording,
    str: () => ({ a: "str", tr: bit($("tr").checked) }),
};

// null (with the reason shown) when the names are more than the program keeps.
function applicationRecording() {
    const names = $("an").value;
    if (new TextEncoder().encode(names).length > APPLICATION_NAMES_BYTES) {
        notice("The list of applications is too long (at most " + APPLICATION_NAMES_BYTES
               + " bytes): it was not saved.", "error");
        return null;
    }
    return { a: "sap", ra: bit($("ra").checked), an: names };
}

function clampThreshold(value) {
    const number = Math.round(Number(value));
    return Number.isFinite(number) ? Math.min(300, Math.max(0, number)) : 0;
}

// ----- association -----

function canAssociate() {
    return $("un").value.trim() !== "" && $("password").value !== "";
}

// SHA-1 of the password's UTF-8 bytes as 40 lower-case hex digits, made
// here so the password itself is never sent nor kept.
async function passwordDigest(password) {
    const digest = await crypto.subtle.digest("SHA-1", new TextEncoder().encode(password));
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

async function associate(event) {
    event.preventDefault();
    const email = $("un").value.trim();
    const password = $("password");
    if (!EMAIL.test(email)) {
        notice("Invalid email address. Please try again.", "error");
        return;
    }
    const digest = await passwordDigest(password.value);
    password.value = "";
    $("associate").disabled = true;
    const reply = await act(api.config({ a: "sa", un: email, pw: digest, uc: bit($("uc").checked) }, SERVICE_TIMEOUT_MS),
                            { success: false });
    if (!reply)
        return;
    const link = firstLink(reply.s);
    const more = link ? el("a", { href: link, target: "_blank", rel: "noopener noreferrer", text: "More" }) : null;
    notice(plainText(reply.s) || (api.succeeded(reply) ? "Associated." : "The association failed."),
           api.succeeded(reply) ? "ok" : "error", more);
    await load();
}

// ----- the other actions -----

async function checkForUpdates() {
    const button = $("check-now");
    button.disabled = true;
    button.textContent = "Checking…";
    const result = clear($("update-result"));
    try {
        const reply = await api.config({ a: "cu" }, SERVICE_TIMEOUT_MS);
        result.className = Number(reply.e) < 0 ? "notice error" : "muted";
        result.append(plainText(reply.s));
        const link = firstLink(reply.s);
        if (link)
            result.append(" ", el("a", { href: link, target: "_blank", rel: "noopener noreferrer", text: "Read more" }));
    } catch (error) {
        // the "not running" state shows it
    } finally {
        button.disabled = false;
        button.textContent = "Check now";
    }
}

function selectTab(name, focus) {
    for (const tab of document.querySelectorAll('[role="tab"]')) {
        const selected = tab.getAttribute("aria-controls") === name;
        tab.setAttribute("aria-selected", String(selected));
        tab.tabIndex = selected ? 0 : -1;
        $(tab.getAttribute("aria-controls")).hidden = !selected;
        if (selected && focus)
            tab.focus();
    }
}

function wire() {
    const tabs = [...document.querySelectorAll('[role="tab"]')];
    tabs.forEach((tab, index) => {
        tab.addEventListener("click", () => selectTab(tab.getAttribute("aria-controls"), false));
        tab.addEventListener("keydown", (event) => {
            const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[event.key];
            if (!step)
                return;
            event.preventDefault();
            selectTab(tabs[(index + step + tabs.length) % tabs.length].getAttribute("aria-controls"), true);
        });
    });
    const wanted = api.params.get("tab");
    selectTab(tabs.some((t) => t.getAttribute("aria-controls") === wanted) ? wanted : "general", false);

    for (const control of document.querySelectorAll("[data-group]")) {
        control.addEventListener("change", () => {
            const values = GROUPS[control.dataset.group]();
            if (values)
                send(values).catch(() => {});
        });
    }
    $("ra").addEventListener("change", () => { $("an").disabled = !$("ra").checked; });
    $("transcription").addEventListener("click", () =>
        send({ a: "sr", rf: 2, mm: 0, sr: 16000, br: 128 }));
    $("choose-folder").addEventListener("click", async () => {
        notice("Choose the folder in the window Tarnel opens.", "info");
        await send({ a: "crd" }, CHOOSER_TIMEOUT_MS);
    });
    $("open-folder").addEventListener("click", () => act(api.config({ a: "of" })));
    $("open-log").addEventListener("click", () => act(api.config({ a: "ol" })));
    $("check-now").addEventListener("click", checkForUpdates);
    $("transcribe-all").addEventListener("click", () => act(api.records({ a: "tra" })));
    for (const id of ["un", "password"]) {
        $(id).addEventListener("input", () => {
            $("associate").disabled = !canAssociate();
            if (canAssociate())
                $("uc").disabled = false;
        });
    }
    $("associate-form").addEventListener("submit", (event) => associate(event).catch(() => {}));
    $("disassociate").addEventListener("click", () => send({ a: "da" }));
}

// strftime for the patterns above, in English as the file names are.
const DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
    "November", "December"];

function strftime(pattern, date) {
    const two = (n) => String(n).padStart(2, "0");
    const hour12 = date.getHours() % 12 || 12;
    const fields = {
        I: two(hour12), H: two(date.getHours()), M: two(date.getMinutes()), p: date.getHours() < 12 ? "AM" : "PM",
        A: DAYS[date.getDay()], a: DAYS[date.getDay()].slice(0, 3), d: two(date.getDate()),
        B: MONTHS[date.getMonth()], b: MONTHS[date.getMonth()].slice(0, 3), m: two(date.getMonth() + 1),
        Y: String(date.getFullYear()), y: two(date.getFullYear() % 100),
    };
    return pattern.replace(/%([A-Za-z%])/g, (match, letter) => (letter === "%" ? "%" : fields[letter] ?? match));
}

wire();
// The recording rules per contact: each can be changed or deleted here.
const RULE_CHOICES = [["always", "always record"], ["never", "never record"], ["ask", "ask"]];

function showContactRules(reply) {
    if (!api.succeeded(reply))
        return;
    const body = clear($("contact-rules"));
    for (const rule of reply.r) {
        const label = rule.n || rule.h;
        const select = el("select", { "aria-label": "Rule for " + label },
            ...RULE_CHOICES.map(([value, text]) => el("option", { value, text })));
        select.value = rule.r;
        select.addEventListener("change", async () =>
            showContactRules(await act(api.config({ a: "rs", h: rule.h, r: select.value, n: rule.n }),
                                       { success: "Rule for " + label + " changed." })));
        const remove = el("button", { type: "button", className: "danger", text: "Delete",
                                      "aria-label": "Delete the rule for " + label });
        remove.addEventListener("click", async () =>
            showContactRules(await act(api.config({ a: "rd", h: rule.h }),
                                       { success: "Rule for " + label + " deleted." })));
        body.append(el("tr", { "data-handle": rule.h },
            el("td", { text: rule.n }), el("td", { text: rule.h }), el("td", {}, select),
            el("td", { text: rule.t }), el("td", {}, remove)));
    }
    $("no-contact-rules").hidden = reply.r.length > 0;
}

async function loadContactRules() {
    try {
        showContactRules(await api.config({ a: "rl" }));
    } catch (error) {
        if (!(error instanceof api.ApiError))
            throw error;
    }
}

startPage("config", async () => {
    await load();
    await loadContactRules();
});
