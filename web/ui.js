// What every page shares: building elements (texts always as text), the
// page header with its links, notices, the confirmation dialog and the
// "Tarnel is not running" state with its Retry button.
import * as api from "./api.js";

// el("p", { className: "x", text: "..." }, child, ...): an element whose
// texts are set with textContent and whose other attributes with
// setAttribute; never parsed as markup.
export function el(tag, attributes, ...children) {
    const element = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
        if (value === undefined || value === null || value === false)
            continue;
        if (name === "text")
            element.textContent = String(value);
        else if (name === "className")
            element.className = value;
        else if (name === "on")
            for (const [type, handler] of Object.entries(value))
                element.addEventListener(type, handler);
        else if (value === true)
            element.setAttribute(name, "");
        else
            element.setAttribute(name, String(value));
    }
    for (const child of children) {
        if (child === undefined || child === null || child === false)
            continue;
        element.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return element;
}

export function clear(element) {
    element.replaceChildren();
    return element;
}

// The text of a message that carries markup (a few of the program's
// replies hold a link: not associated, the association's answer, a newer
// version): parsed in an inert document, which runs no script and loads
// nothing, and only its text is kept.
export function plainText(message) {
    const text = String(message ?? "");
    if (!/[<&]/.test(text))
        return text;
    return new DOMParser().parseFromString(text, "text/html").body.textContent || "";
}

// The first web address a message's markup links to, or "".
export function firstLink(message) {
    const doc = new DOMParser().parseFromString(String(message ?? ""), "text/html");
    for (const anchor of doc.querySelectorAll("a[href]")) {
        try {
            const url = new URL(anchor.getAttribute("href"));
            if (url.protocol === "http:" || url.protocol === "https:")
                return url.href;
        } catch (error) {
            // not an absolute address: ignored
        }
    }
    return "";
}

export const PAGES = [
    ["records", "Library"],
    ["stats", "Recording"],
    ["config", "Settings"],
    ["demo", "Test recording"],
    ["firstrun", "Welcome"],
];

export function pageLink(page, text, extra) {
    return el("a", { href: api.pageAddress(page, extra), text });
}

function buildHeader(current, showNavigation) {
    const header = document.getElementById("top");
    const brand = el("a", { className: "brand", href: api.pageAddress("records"), title: "Library" },
        el("img", { src: "mark.svg", alt: "", width: 32, height: 32 }),
        el("span", { text: "Tarnel" }));
    const nav = el("nav", { "aria-label": "Pages" });
    for (const [page, title] of PAGES) {
        const link = pageLink(page, title);
        if (page === current)
            link.setAttribute("aria-current", "page");
        nav.append(link);
    }
    clear(header).append(brand);
    if (showNavigation)
        header.append(nav);
    else
        brand.removeAttribute("href");
}

// Notices: one line under the header that says how the last action went.
// The text is shown as it is; a caller whose message holds markup passes
// its plainText.
let noticeTimer = 0;
export function notice(text, kind = "info", ...extra) {
    const area = document.getElementById("notice");
    if (!area)
        return;
    clearTimeout(noticeTimer);
    clear(area).append(el("span", { text: String(text ?? "") }), ...extra);
    area.className = "notice " + kind;
    area.hidden = false;
    if (kind !== "error")
        noticeTimer = setTimeout(() => { area.hidden = true; }, 8000);
}

// A modal question with two buttons; resolves true when confirmed.
export function confirmDialog(question, confirmLabel = "Delete") {
    return new Promise((resolve) => {
        const yes = el("button", { type: "button", className: "danger", text: confirmLabel });
        const no = el("button", { type: "button", text: "Cancel" });
        const dialog = el("dialog", { className: "confirm", "aria-label": "Confirm" },
            el("p", { text: question }), el("div", { className: "buttons" }, no, yes));
        const done = (answer) => {
            if (dialog.open)
                dialog.close();
            dialog.remove();
            resolve(answer);
        };
        yes.addEventListener("click", () => done(true));
        no.addEventListener("click", () => done(false));
        dialog.addEventListener("cancel", (event) => { event.preventDefault(); done(false); });
        document.body.append(dialog);
        dialog.showModal();
        no.focus();
    });
}

// The state of a page whose program does not answer: a clear panel with a
// Retry button instead of a blank or half-filled page.
function showUnavailable(title, text, retry) {
    let panel = document.getElementById("unavailable");
    if (!panel) {
        panel = el("section", { id: "unavailable", className: "unavailable", role: "alert" });
        document.body.append(panel);
    }
    const again = el("button", { type: "button", className: "primary", text: "Retry" });
    clear(panel).append(
        el("img", { src: "mark.svg", alt: "", width: 64, height: 64 }),
        el("h1", { text: title }),
        el("p", { text }),
        retry ? again : "");
    again.addEventListener("click", async () => {
        again.disabled = true;
        try {
            await api.info();
            panel.hidden = true;
            document.body.classList.remove("is-unavailable");
            await retry();
        } catch (error) {
            again.disabled = false;
        }
    });
    panel.hidden = false;
    document.body.classList.add("is-unavailable");
    if (retry)
        again.focus();
}

// Sets up a page: header, notice line, failure handling; then load().
export function startPage(current, load, { showNavigation = true } = {}) {
    buildHeader(current, showNavigation);
    if (!api.key) {
        showUnavailable("Open this page from Tarnel",
            "This page needs the address Tarnel opens it with (its access key is missing). " +
            "Use Browser in Tarnel's tray menu.", null);
        return;
    }
    api.onFailure((error) => {
        if (error.kind === "refused")
            showUnavailable("Tarnel refused the request",
                "This page's access key is no longer valid (Tarnel was started again). " +
                "Open the page from Tarnel's tray menu.", load);
        else
            showUnavailable("Tarnel is not running",
                "The page cannot reach Tarnel. Start Tarnel, then press Retry.", load);
    });
    load().catch((error) => {
        if (!(error instanceof api.ApiError))
            throw error;
    });
}

// Runs an action and shows its reply's message; returns the reply, or null
// after a failure that the "not running" state already shows.
export async function act(request, { success } = {}) {
    try {
        const reply = await request;
        if (api.succeeded(reply)) {
            if (success !== false)
                notice(success || reply.s || "Done.", "ok");
        } else {
            notice(typeof reply.s === "string" ? reply.s : "The action failed.", "error");
        }
        return reply;
    } catch (error) {
        if (error instanceof api.ApiError)
            return null;
        throw error;
    }
}

export function formatSeconds(total) {
    const seconds = Math.max(0, Math.floor(Number(total) || 0));
    const two = (n) => String(n).padStart(2, "0");
    return two(Math.floor(seconds / 3600)) + ":" + two(Math.floor(seconds / 60) % 60) + ":" + two(seconds % 60);
}
