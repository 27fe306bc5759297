// Talks to the program's local web API. The program opens every page as
//   http://127.0.0.1:<port>/local/<page>.php?v=<version>&p=<port>[&id=N][&bui=0|1]#k=<key>
// The key lives in the fragment, which the browser never sends anywhere; the
// pages pass it on with every request. Replies come as JSONP: a script
// element whose reply calls a global function named for that one request.

const query = new URLSearchParams(location.search);
const fragment = new URLSearchParams(location.hash.slice(1));

export const port = /^\d{1,5}$/.test(query.get("p") || "") ? query.get("p") : location.port;
export const key = /^[0-9a-fA-F]{32,64}$/.test(fragment.get("k") || "") ? fragment.get("k") : "";
export const version = query.get("v") || "";
export const params = query;

// The server the pages speak to: the one that served them, or, when a page
// is served from elsewhere (a developer's static server), 127.0.0.1:<p>.
export const apiBase = location.port === port && location.hostname
    ? location.origin
    : "http://127.0.0.1:" + port;

// Why a request failed: the program did not answer at all (it is not
// running, or hung), or it answered with nothing (it refused the request:
// a wrong or missing key).
export class ApiError extends Error {
    constructor(kind, message) {
        super(message);
        this.kind = kind;  // "unreachable" | "refused"
    }
}

const DEFAULT_TIMEOUT_MS = 10000;
let sequence = 0;
const failureListeners = [];

// fn(error) runs whenever a request fails; the pages show the "not running"
// state from here.
export function onFailure(fn) {
    failureListeners.push(fn);
}

function callbackName() {
    sequence += 1;
    const random = Math.floor(Math.random() * 0x100000000).toString(36);
    return "tarnelReply_" + sequence + "_" + random;
}

// The address of a path with the parameters and the key.
// Values are percent-encoded as UTF-8 (a space as %20: the program reads
// "+" as itself, not as a space).
export function address(path, values) {
    const pairs = [];
    for (const [name, value] of Object.entries(Object.assign({}, values, { k: key }))) {
        if (value !== undefined && value !== null)
            pairs.push(encodeURIComponent(name) + "=" + encodeURIComponent(String(value)));
    }
    return apiBase + path + "?" + pairs.join("&");
}

// The address an audio element plays a record from.
export function downloadAddress(id) {
    return address("/download", { id });
}

// Calls a path of the API; resolves with the reply's object. timeoutMs:
// how long to wait for the reply (the association and the update check
// wait on the online service, the folder chooser on the user).
export function call(path, values, timeoutMs = DEFAULT_TIMEOUT_MS) {
    return new Promise((resolve, reject) => {
        const name = callbackName();
        const script = document.createElement("script");
        let settled = false;
        let timer = 0;
        const finish = (error, reply) => {
            if (settled)
                return;
            settled = true;
            clearTimeout(timer);
            script.remove();
            if (error) {
                // A reply that comes after all must still find a function.
                window[name] = () => { delete window[name]; };
                for (const fn of failureListeners)
                    fn(error);
                reject(error);
            } else {
                delete window[name];
                resolve(reply);
            }
        };
        window[name] = (reply) => finish(null, reply);
        script.src = address(path, Object.assign({}, values, { cb: name }));
        script.async = true;
        script.addEventListener("error", () =>
            finish(new ApiError("unreachable", "Tarnel did not answer.")));
        // A script that loaded without calling back was an empty reply.
        script.addEventListener("load", () =>
            finish(new ApiError("refused", "Tarnel refused the request.")));
        timer = setTimeout(() => finish(new ApiError("unreachable", "Tarnel did not answer in time.")), timeoutMs);
        document.head.appendChild(script);
    });
}

export const records = (values, timeoutMs) => call("/records", values, timeoutMs);
export const config = (values, timeoutMs) => call("/config", values, timeoutMs);
export const info = () => call("/", {});
export const stats = () => call("/stats", {});

// The status of a reply: some replies write it as a number, some as text.
export function succeeded(reply) {
    return Number(reply && reply.e) === 0;
}

// The address of another page, with this run's port and key.
export function pageAddress(page, extra) {
    const search = new URLSearchParams({ v: version || "1.3.0.0", p: port });
    for (const [name, value] of Object.entries(extra || {}))
        search.set(name, String(value));
    return page + ".php?" + search.toString() + "#k=" + key;
}
