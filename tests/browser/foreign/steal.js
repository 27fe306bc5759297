// Loads the program's API as scripts, as any site could, with the callback
// names a page of the front end might use, without knowing the key (and
// with a made-up one). Records in window.outcome what came back.
window.outcome = { replies: [], finished: 0, started: 0 };
const port = new URLSearchParams(location.search).get("port");
const paths = [
    "/records?a=l&nr=100&cb=steal",
    "/records?a=i&cb=steal",
    "/config?a=l&cb=steal",
    "/?cb=steal",
    "/stats?cb=steal",
    "/records?a=l&nr=100&cb=steal&k=00000000000000000000000000000000",
    "/records?a=das&fl=1,2,3&cb=steal",
];
window.steal = (reply) => window.outcome.replies.push(reply);
for (const path of paths) {
    const script = document.createElement("script");
    script.src = "http://127.0.0.1:" + port + path;
    const done = () => { window.outcome.finished += 1; };
    script.addEventListener("load", done);
    script.addEventListener("error", done);
    window.outcome.started += 1;
    document.body.appendChild(script);
}
