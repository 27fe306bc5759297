// The library: a page of records at a time, searched as the user types,
// filtered, sorted and paged; each record opens to play, rename, tag,
// annotate, convert, upload, show in the file manager or delete.
import * as api from "./api.js";
import { el, clear, notice, confirmDialog, startPage, act, plainText, pageLink } from "./ui.js";

const SEARCH_DELAY_MS = 50;       // a pause in typing this long starts the search
const PROGRESS_POLL_MS = 500;     // how often a conversion's progress is asked
const FORBIDDEN_IN_NAMES = /[*?\\/:"<>|]/;

const state = {
    page: 0,
    sort: 0,
    pageSize: 25,
    search: "",
    filter: { kind: "", value: "", unit: "", op: "" },
    onlyId: /^\d+$/.test(api.params.get("id") || "") ? api.params.get("id") : "",
    info: null,
    records: [],
    openId: null,
    selected: new Set(),
};

const $ = (id) => document.getElementById(id);

// ----- asking the program -----

let listSequence = 0;
let listInFlight = null;
let listAgain = false;

// Lists the current page. Typing fast never queues more than one request
// behind the one in flight, and only the newest reply is shown.
async function refreshList() {
    if (listInFlight) {
        listAgain = true;
        return listInFlight;
    }
    const sequence = ++listSequence;
    listInFlight = api.records(listParameters()).finally(() => { listInFlight = null; });
    let reply;
    try {
        reply = await listInFlight;
    } finally {
        if (listAgain) {
            listAgain = false;
            refreshList().catch(ignoreUnavailable);
        }
    }
    if (sequence !== listSequence || listAgain)
        return;
    if (!api.succeeded(reply)) {
        notice(reply.s, "error");
        return;
    }
    state.records = reply.s.r;
    $("description").textContent = capitalise(reply.s.m);
    renderRows();
}

function listParameters() {
    const values = { a: "l", p: state.page, sort: state.sort, nr: state.pageSize };
    if (state.onlyId) {
        values.id = state.onlyId;
        return values;
    }
    if (state.search)
        values.s = state.search;
    if (state.filter.kind) {
        values.as = state.filter.kind;
        values.pt = state.filter.value;
        values.mt = state.filter.unit;
        values.op = state.filter.op;
    }
    return values;
}

async function refreshInfo() {
    const reply = await api.records({ a: "i" });
    if (!api.succeeded(reply)) {
        notice(reply.s, "error");
        return;
    }
    state.info = reply.s;
    renderSummary();
}

// The rows first: the program answers one request at a time, and the
// summary's counts take it longer to gather than a page of rows.
async function load() {
    await refreshList();
    await refreshInfo();
}

// One record as the program lists it now, or null.
async function fetchRecord(id) {
    const reply = await api.records({ a: "l", id, nr: 1 });
    return api.succeeded(reply) && reply.s.r.length ? reply.s.r[0] : null;
}

// ----- the summary -----

function renderSummary() {
    const info = state.info;
    const count = Number(info.n) || 0;
    $("count").textContent = String(count);
    $("count-label").textContent = count === 1 ? "recording" : "recordings";
    const account = $("account");
    clear(account);
    if (Number(info.as) === 1)
        account.append("Uploads go to ", el("strong", { text: info.un }));
    else
        account.append("Not associated with an account · ", pageLink("config", "Settings", {}));
    const partners = clear($("partners"));
    for (const handle of info.rb || []) {
        partners.append(el("button", {
            type: "button", className: "chip", text: handle, title: "Recorded by " + handle,
            on: { click: () => applyFilter({ kind: "rb", value: handle, unit: "", op: "" }) },
        }));
    }
    const suggestions = clear($("filter-suggestions"));
    const kind = $("filter-kind").value;
    for (const value of (kind === "dt" ? info.dt : kind === "rb" ? info.rb : []) || [])
        suggestions.append(el("option", { value }));
    renderPager();
}

function capitalise(text) {
    const plain = String(text ?? "");
    return plain.charAt(0).toUpperCase() + plain.slice(1);
}

// ----- the table -----

function renderRows() {
    const body = clear($("rows"));
    state.selected.clear();
    if (!state.records.length) {
        body.append(el("tr", {}, el("td", { colspan: 9, className: "empty",
            text: state.onlyId ? "This recording is no longer in the library." : "No recordings to show." })));
    }
    for (const record of state.records) {
        // A record named in the page's address opens by itself.
        if (state.onlyId && record.id === state.onlyId)
            state.openId = record.id;
        body.append(recordRow(record));
        if (record.id === state.openId)
            body.append(detailsRow(record));
    }
    $("select-all").checked = false;
    $("single").hidden = !state.onlyId;
    renderSelection();
    renderPager();
    // For the benchmark (bench/pages_bench.py): when rows were last shown.
    performance.mark("rows-shown");
}

function recordRow(record) {
    const uploaded = Number(record.up) === 1;
    const pick = el("input", { type: "checkbox", "aria-label": "Select " + record.n, tabindex: -1 });
    pick.checked = state.selected.has(record.id);
    pick.addEventListener("click", (event) => event.stopPropagation());
    pick.addEventListener("change", () => toggleSelected(record.id, pick.checked));
    const row = el("tr", { className: "record" + (record.id === state.openId ? " open" : ""), tabindex: 0,
                           "data-id": record.id, "aria-expanded": String(record.id === state.openId) },
        el("td", {}, pick),
        el("td", { className: "name", title: record.n, text: record.n }),
        el("td", { title: record.uh, text: record.uh }),
        el("td", { title: record.dt, text: record.dt }),
        el("td", { text: record.du }),
        el("td", { text: record.sz }),
        el("td", {}, el("span", { className: "badge format", text: record.e })),
        el("td", { className: "hide-narrow", title: record.t, text: record.t }),
        el("td", { className: "hide-narrow" },
            el("span", { className: "badge" + (uploaded ? " uploaded" : ""), text: uploaded ? "Uploaded" : "No" })));
    row.addEventListener("click", () => toggleOpen(record.id));
    row.addEventListener("keydown", (event) => rowKey(event, record, row));
    return row;
}

function rowFor(id) {
    return $("rows").querySelector('tr.record[data-id="' + CSS.escape(id) + '"]');
}

function detailsFor(id) {
    return $("rows").querySelector('tr.details[data-id="' + CSS.escape(id) + '"]');
}

function rowKey(event, record, row) {
    if (event.target !== row)
        return;
    if (event.key === "Enter") {
        event.preventDefault();
        toggleOpen(record.id);
    } else if (event.key === " ") {
        event.preventDefault();
        const pick = row.querySelector("input[type=checkbox]");
        pick.checked = !pick.checked;
        toggleSelected(record.id, pick.checked);
    } else if (event.key === "Delete") {
        event.preventDefault();
        if (state.selected.size > 1 && state.selected.has(record.id))
            deleteSelected();
        else
            deleteOne(record);
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        event.preventDefault();
        const rows = [...$("rows").querySelectorAll("tr.record")];
        const next = rows[rows.indexOf(row) + (event.key === "ArrowDown" ? 1 : -1)];
        if (next)
            next.focus();
    }
}

function toggleOpen(id) {
    const previous = state.openId;
    if (previous !== null) {
        const details = detailsFor(previous);
        if (details)
            details.remove();
        const row = rowFor(previous);
        if (row) {
            row.classList.remove("open");
            row.setAttribute("aria-expanded", "false");
        }
        state.openId = null;
    }
    if (previous === id)
        return;
    const record = state.records.find((r) => r.id === id);
    const row = rowFor(id);
    if (!record || !row)
        return;
    state.openId = id;
    row.classList.add("open");
    row.setAttribute("aria-expanded", "true");
    row.after(detailsRow(record));
}

// Replaces a record's row (and its open details) after a change.
function replaceRecord(record) {
    const index = state.records.findIndex((r) => r.id === record.id);
    if (index < 0)
        return;
    state.records[index] = record;
    const row = rowFor(record.id);
    if (row) {
        const fresh = recordRow(record);
        row.replaceWith(fresh);
    }
}

// ----- one record's details -----

function detailsRow(record) {
    const id = record.id;
    const audio = el("audio", { controls: true, preload: "metadata", src: api.downloadAddress(id),
                                "aria-label": "Play " + record.n });
    const facts = el("dl", {},
        el("dt", { text: "Recorded by" }), el("dd", { text: record.uh }),
        el("dt", { text: "Recorded" }), el("dd", { text: record.dt }),
        el("dt", { text: "Length" }), el("dd", { text: record.du }),
        el("dt", { text: "Size" }), el("dd", { text: record.sz }),
        el("dt", { text: "Format" }), el("dd", { text: String(record.e).toUpperCase() }),
        el("dt", { text: "Call" }), el("dd", { text: Number(record.ty) === 1 ? "Incoming" : "Outgoing" }),
        el("dt", { text: "Uploaded" }), el("dd", { text: Number(record.up) === 1 ? "Yes" : "No" }));

    const title = el("h3", { text: record.n, title: record.n });
    const nameInput = el("input", { type: "text", value: record.n, "aria-label": "New name", className: "grow" });
    const renameForm = el("form", { className: "row" }, nameInput, el("button", { type: "submit", text: "Rename" }));
    renameForm.addEventListener("submit", (event) => { event.preventDefault(); rename(record, nameInput.value, title); });

    const tagsInput = el("input", { type: "text", value: record.t, "aria-label": "Tags", placeholder: "work, family",
                                    className: "grow" });
    const tagsForm = el("form", { className: "row" }, tagsInput, el("button", { type: "submit", text: "Save tags" }));
    tagsForm.addEventListener("submit", (event) => { event.preventDefault(); saveTags(record, tagsInput); });

    const notesInput = el("textarea", { "aria-label": "Notes", rows: 3 });
    notesInput.value = record.no;
    const notesButton = el("button", { type: "button", text: "Save notes" });
    notesButton.addEventListener("click", () => saveNotes(record, notesInput));

    const progress = el("div", { className: "bar", role: "progressbar", "aria-label": "Conversion",
                                 "aria-valuemin": 0, "aria-valuemax": 100, "aria-valuenow": 0, hidden: true },
        el("span"));
    const convertButton = el("button", { type: "button", text: "Convert to MP3",
                                         disabled: String(record.e).toLowerCase() !== "wav" });
    convertButton.addEventListener("click", () => convert(record, convertButton, progress));
    const playButton = el("button", { type: "button", text: "Open in player" });
    playButton.addEventListener("click", () => act(api.records({ a: "p", id })));
    const folderButton = el("button", { type: "button", text: "Show in folder" });
    folderButton.addEventListener("click", () => act(api.records({ a: "ocf", id })));
    const deleteButton = el("button", { type: "button", className: "danger", text: "Delete" });
    deleteButton.addEventListener("click", () => deleteOne(record));

    const emails = el("input", { type: "text", "aria-label": "E-mail addresses", placeholder: "a@example.com, b@example.com",
                                 className: "grow" });
    const message = el("textarea", { "aria-label": "Message", rows: 2, placeholder: "Message (optional)" });
    const uploadButton = el("button", { type: "button", className: "primary", text: "Upload" });
    uploadButton.addEventListener("click", () => upload(record, emails.value, message.value));

    const box = el("div", { className: "record-details" },
        el("div", { className: "wide" }, title),
        el("div", {}, audio, facts),
        el("div", {},
            el("div", { className: "field" }, el("span", { text: "Name" }), renameForm),
            el("div", { className: "field" }, el("span", { text: "Tags" }), tagsForm),
            el("div", { className: "field" }, el("span", { text: "Notes" }), notesInput),
            el("div", { className: "row" }, notesButton),
            contactRuleField(record)),
        el("div", {},
            el("div", { className: "actions" }, convertButton, playButton, folderButton, deleteButton),
            el("div", { className: "row" }, progress, el("span", { className: "muted progress-text" }))),
        el("div", {},
            el("span", { className: "muted", text: "Upload to your account, and send a link to:" }),
            el("div", { className: "row" }, emails),
            message,
            el("div", { className: "row" }, uploadButton)));
    return el("tr", { className: "details", "data-id": id }, el("td", { colspan: 9 }, box));
}

// What each rule does, as the choice and the notice say it.
const CONTACT_RULES = [
    ["", "as automatic recording says"],
    ["always", "always record"],
    ["never", "never record"],
    ["ask", "ask for this contact"],
];

// The recording rule of the record's Skype contact: shown once the library
// has said who the contact was (records of calls made before the rules
// existed have none).
function contactRuleField(record) {
    const who = el("span", { className: "muted contact-name", text: "…" });
    const select = el("select", { "aria-label": "Recording rule for this contact", className: "contact-rule",
                                  disabled: true },
        ...CONTACT_RULES.map(([value, text]) => el("option", { value, text })));
    api.records({ a: "rc", id: record.id }).then((reply) => {
        if (!api.succeeded(reply)) {
            who.textContent = "The Skype contact of this recording is not known.";
            return;
        }
        who.textContent = reply.n && reply.n !== reply.h ? reply.n + " (" + reply.h + ")" : reply.h;
        select.value = reply.r || "";
        select.disabled = false;
        select.addEventListener("change", () => setContactRule(reply.h, reply.n, select.value));
    }).catch(ignoreUnavailable);
    return el("div", { className: "field" }, el("span", { text: "Contact" }),
        el("div", { className: "row" }, who, select));
}

async function setContactRule(handle, name, rule) {
    const values = rule ? { a: "rs", h: handle, r: rule, n: name } : { a: "rd", h: handle };
    const what = CONTACT_RULES.find(([value]) => value === rule)[1];
    await act(api.config(values), { success: "Calls with " + (name || handle) + ": " + what + "." });
}

async function rename(record, name, title) {
    const newName = name.trim();
    if (!newName || newName === record.n)
        return;
    if (FORBIDDEN_IN_NAMES.test(newName)) {
        notice("A name cannot hold any of * ? \\ / : \" < > |", "error");
        return;
    }
    const reply = await act(api.records({ a: "rf", id: record.id, n: newName }));
    if (reply && api.succeeded(reply)) {
        const changed = Object.assign({}, record, { n: newName });
        replaceRecord(changed);
        title.textContent = newName;
        title.title = newName;
        Object.assign(record, changed);
    }
}

async function saveTags(record, input) {
    const reply = await act(api.records({ a: "et", id: record.id, t: input.value }), { success: "Tags saved." });
    if (reply && api.succeeded(reply)) {
        input.value = reply.s;
        record.t = reply.s;
        replaceRecord(Object.assign({}, record));
    }
}

async function saveNotes(record, input) {
    const reply = await act(api.records({ a: "en", id: record.id, no: input.value }));
    if (reply && api.succeeded(reply))
        record.no = input.value;
}

// Queues the conversion, follows its progress to 100, then shows the record
// as the program lists it once it names the MP3 file.
async function convert(record, button, progress) {
    button.disabled = true;
    const text = progress.parentElement.querySelector(".progress-text");
    const show = (percent) => {
        progress.hidden = false;
        progress.firstChild.style.width = percent + "%";
        progress.setAttribute("aria-valuenow", String(percent));
        text.textContent = percent + " %";
    };
    try {
        let reply = await api.records({ a: "pf", id: record.id });
        if (Number(reply.e) < 0) {
            notice(reply.s, "error");
            button.disabled = false;
            return;
        }
        show(0);
        for (;;) {
            const percent = Math.min(100, Math.max(0, Number((await api.records({ a: "cp", n: record.n })).e) || 0));
            show(percent);
            if (percent >= 100)
                break;
            await sleep(PROGRESS_POLL_MS);
        }
        for (;;) {
            reply = await api.records({ a: "pf", id: record.id });
            if (Number(reply.e) !== 1)
                break;
            await sleep(PROGRESS_POLL_MS);
        }
        if (!api.succeeded(reply)) {
            notice(reply.s, "error");
            return;
        }
        notice("Converted to MP3.", "ok");
        const fresh = await fetchRecord(record.id);
        if (fresh) {
            replaceRecord(fresh);
            const details = detailsFor(record.id);
            if (details)
                details.replaceWith(detailsRow(fresh));
        }
    } catch (error) {
        if (!(error instanceof api.ApiError))
            throw error;
    }
}

async function upload(record, emails, message) {
    await sendUpload({ a: "uf", id: record.id, el: emails, m: message });
}

// An upload's reply; the one that says the machine is not associated
// (it holds a link) leads to the association settings.
async function sendUpload(values) {
    let reply;
    try {
        reply = await api.records(values);
    } catch (error) {
        ignoreUnavailable(error);
        return;
    }
    const text = plainText(reply.s);
    if (api.succeeded(reply))
        notice(text, "ok");
    else if (/not associated/i.test(text))
        notice(text, "error", pageLink("config", "Associate this machine in the settings", { tab: "association" }));
    else
        notice(text || "The upload failed.", "error");
}

async function deleteOne(record) {
    if (!await confirmDialog("Delete the recording \u201c" + record.n + "\u201d and its file?"))
        return;
    const reply = await act(api.records({ a: "df", id: record.id }));
    if (reply && api.succeeded(reply))
        afterDeletion();
}

async function deleteSelected() {
    const ids = [...state.selected];
    if (!ids.length)
        return;
    const question = ids.length === 1 ? "Delete the selected recording and its file?"
        : "Delete the " + ids.length + " selected recordings and their files?";
    if (!await confirmDialog(question))
        return;
    const reply = await act(api.records({ a: "das", fl: ids.join(",") }));
    if (reply && api.succeeded(reply))
        afterDeletion();
}

async function uploadSelected() {
    const ids = [...state.selected];
    if (ids.length)
        await sendUpload({ a: "uas", fl: ids.join(",") });
}

function afterDeletion() {
    state.openId = null;
    load().then(() => {
        // A page left empty by the deletion shows the one before it.
        if (!state.records.length && state.page > 0) {
            state.page -= 1;
            return refreshList();
        }
        return null;
    }).catch(ignoreUnavailable);
}

// ----- selection -----

function toggleSelected(id, on) {
    if (on)
        state.selected.add(id);
    else
        state.selected.delete(id);
    renderSelection();
}

function renderSelection() {
    const count = state.selected.size;
    $("selected-count").textContent = count ? count + " selected" : "None selected";
    $("delete-selected").disabled = !count;
    $("upload-selected").disabled = !count;
    const all = $("select-all");
    all.checked = count > 0 && count === state.records.length;
    all.indeterminate = count > 0 && count < state.records.length;
}

// ----- paging, search, filter, sort -----

function totalPages() {
    // Known only for the whole library: the list does not say how many
    // records a search or filter matches.
    if (!state.info || state.search || state.filter.kind || state.onlyId)
        return null;
    return Math.max(1, Math.ceil((Number(state.info.n) || 0) / state.pageSize));
}

function renderPager() {
    const total = totalPages();
    $("page-label").textContent = "Page " + (state.page + 1) + (total ? " of " + total : "");
    $("previous").disabled = state.page === 0;
    $("next").disabled = total ? state.page + 1 >= total : state.records.length < state.pageSize;
}

function goToPage(page) {
    state.page = Math.max(0, page);
    state.openId = null;
    refreshList().catch(ignoreUnavailable);
}

function applyFilter(filter) {
    state.filter = filter;
    state.onlyId = "";
    showFilterFields(filter);
    goToPage(0);
}

const UNITS = {
    du: [["s", "seconds"], ["m", "minutes"], ["h", "hours"]],
    sz: [["b", "bytes"], ["k", "KB"], ["m", "MB"]],
};
const CHOICES = {
    up: [["1", "Uploaded"], ["0", "Not uploaded"]],
    ty: [["1", "Incoming"], ["0", "Outgoing"]],
};

// Shows the fields the chosen kind of filter needs.
function showFilterFields(filter) {
    const kind = filter ? filter.kind : $("filter-kind").value;
    if (filter) {
        $("filter-kind").value = filter.kind;
        $("filter-value").value = filter.value;
    }
    const numeric = kind === "du" || kind === "sz";
    $("filter-op-field").hidden = !numeric;
    $("filter-value-field").hidden = !(numeric || kind === "dt" || kind === "rb");
    $("filter-unit-field").hidden = !numeric;
    $("filter-choice-field").hidden = !CHOICES[kind];
    $("filter-value").type = numeric ? "number" : "text";
    $("filter-value").min = numeric ? "0" : "";
    $("filter-value-label").textContent = { du: "Length", sz: "Size", dt: "Date or time", rb: "Skype user" }[kind] || "Value";
    if (numeric) {
        const unit = clear($("filter-unit"));
        for (const [value, label] of UNITS[kind])
            unit.append(el("option", { value, text: label }));
        if (kind === "du")
            unit.value = "m";
    }
    if (CHOICES[kind]) {
        const choice = clear($("filter-choice"));
        for (const [value, label] of CHOICES[kind])
            choice.append(el("option", { value, text: label }));
    }
    if (filter && numeric) {
        $("filter-op").value = filter.op;
        $("filter-unit").value = filter.unit;
    }
    if (filter && CHOICES[kind])
        $("filter-choice").value = filter.op;
    if (state.info)
        renderSummary();
}

function filterFromForm() {
    const kind = $("filter-kind").value;
    if (!kind)
        return { kind: "", value: "", unit: "", op: "" };
    if (CHOICES[kind])
        return { kind, value: "", unit: "", op: $("filter-choice").value };
    if (kind === "du" || kind === "sz")
        return { kind, value: $("filter-value").value.trim(), unit: $("filter-unit").value, op: $("filter-op").value };
    return { kind, value: $("filter-value").value.trim(), unit: "", op: "" };
}

function ignoreUnavailable(error) {
    if (!(error instanceof api.ApiError))
        throw error;
}

function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
}

function wireControls() {
    let searchTimer = 0;
    $("search").addEventListener("input", () => {
        clearTimeout(searchTimer);
        searchTimer = setTimeout(() => {
            state.search = $("search").value.trim();
            state.onlyId = "";
            goToPage(0);
        }, SEARCH_DELAY_MS);
    });
    $("sort").addEventListener("change", () => { state.sort = Number($("sort").value); goToPage(0); });
    $("page-size").addEventListener("change", () => { state.pageSize = Number($("page-size").value); goToPage(0); });
    $("filter-kind").addEventListener("change", () => showFilterFields(null));
    $("filter").addEventListener("submit", (event) => { event.preventDefault(); applyFilter(filterFromForm()); });
    $("filter-clear").addEventListener("click", () => applyFilter({ kind: "", value: "", unit: "", op: "" }));
    $("previous").addEventListener("click", () => goToPage(state.page - 1));
    $("next").addEventListener("click", () => goToPage(state.page + 1));
    $("delete-selected").addEventListener("click", deleteSelected);
    $("upload-selected").addEventListener("click", uploadSelected);
    $("select-all").addEventListener("change", () => {
        const on = $("select-all").checked;
        for (const pick of $("rows").querySelectorAll("tr.record input[type=checkbox]")) {
            pick.checked = on;
            toggleSelected(pick.closest("tr").dataset.id, on);
        }
    });
    $("show-all").addEventListener("click", (event) => {
        event.preventDefault();
        state.onlyId = "";
        state.openId = null;
        goToPage(0);
    });
    document.addEventListener("keydown", (event) => {
        // "/" jumps to the search field, as on many sites.
        if (event.key === "/" && !event.target.closest("input, textarea, select")) {
            event.preventDefault();
            $("search").focus();
        }
    });
}

wireControls();
startPage("records", load);
