"""Reading multipart/form-data bodies, byte for byte.

The client sends its form fields as separate parts, in order, with values that may hold
"&", "=" and any bytes (texts are not transcoded). parse_form() gives the parts back in
the order they came, each with its raw bytes, so nothing is lost or merged on the way.
The body is handed to the standard library's MIME parser under a header made here from
the request's Content-Type.
"""

import email.parser
import email.policy
import email.utils
import hashlib


class FormError(ValueError):
    """The body is not a well-formed multipart/form-data body."""


class Part:
    __slots__ = ("name", "filename", "content_type", "data")

    def __init__(self, name, filename, content_type, data):
        self.name = name
        self.filename = filename          # None for a plain value
        self.content_type = content_type  # None when the part has none
        self.data = data                  # the part's bytes, exactly

    @property
    def is_file(self):
        return self.filename is not None

    def text(self):
        """The value as text (UTF-8; bytes that are not UTF-8 become U+FFFD)."""
        return self.data.decode("utf-8", "replace")

    def describe(self):
        """A JSON-ready description for the request log: the value for a plain part, the
        file name, size and SHA-256 for a file part. A value that is not valid UTF-8 also
        carries its bytes in hex."""
        entry = {"name": self.name}
        if self.is_file:
            entry.update(filename=self.filename, content_type=self.content_type,
                         size=len(self.data), sha256=hashlib.sha256(self.data).hexdigest())
            return entry
        entry["value"] = self.text()
        try:
            self.data.decode("utf-8")
        except UnicodeDecodeError:
            entry["hex"] = self.data.hex()
        if self.content_type is not None:
            entry["content_type"] = self.content_type
        return entry


def _header_text(value):
    """A header parameter as text: the MIME parser keeps undecodable header bytes as
    surrogates; they are read back as UTF-8, which is what the client writes."""
    if value is None:
        return None
    value = email.utils.collapse_rfc2231_value(value)
    return value.encode("ascii", "surrogateescape").decode("utf-8", "replace")


def is_form(content_type):
    return (content_type or "").split(";", 1)[0].strip().lower() == "multipart/form-data"


def parse_form(content_type, body):
    """Returns the parts of a multipart/form-data body as a list of Part, in order.
    Raises FormError for anything else, for a body without its closing boundary, and for
    a part without a name."""
    if not is_form(content_type):
        raise FormError("not multipart/form-data")
    try:
        head = ("Content-Type: %s\r\n\r\n" % content_type).encode("latin-1")
    except UnicodeEncodeError:
        raise FormError("Content-Type is not latin-1 text")
    message = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(head + body)
    if not message.get_param("boundary"):
        raise FormError("no boundary")
    if not message.is_multipart() or message.defects:
        raise FormError("malformed body: %s" % ", ".join(type(d).__name__ for d in message.defects))
    parts = []
    for sub in message.get_payload():
        if sub.is_multipart() or sub.defects:
            raise FormError("malformed part")
        name = _header_text(sub.get_param("name", header="content-disposition"))
        if not name:
            raise FormError("part without a name")
        filename = _header_text(sub.get_param("filename", header="content-disposition"))
        content_type = sub.get("Content-Type")
        data = sub.get_payload(decode=True)
        parts.append(Part(name, filename, content_type, data if data is not None else b""))
    return parts
