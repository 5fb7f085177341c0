#!/usr/bin/env python3
"""A stand-in for the companion WordPress plugin's signed REST API, for tests.

Python standard library only; the signature check (hmac/hashlib/base64) and the
bundle reader and writer here are written independently of the C++ code they test.

Starting it
    plugin_server.py --state-dir DIR [--prefix /sub/site] [--https] [--tls-name NAME]
                     [--second-host 127.0.0.2] [--api-key KEY]
  The API key is taken from the environment variable QVRN_FAKE_PLUGIN_API_KEY unless
  --api-key is given (keep it off argument lists in tests). When the listeners are up,
  one line goes to standard output:
    QVRN-FAKE-PLUGIN-READY {"http_port": P, "https_port": S|null, "second_port": Q|null, ...}
  The process runs until it gets SIGTERM or POST /__admin/shutdown.

Listeners
  http on 127.0.0.1, https on 127.0.0.1 (with --https; certificate made with `openssl req`
  for --tls-name, default "localhost", whose certificate also names *.localhost and
  127.0.0.1), and plain http on --second-host (default 127.0.0.2, "" to disable) for
  redirects to another host. All serve the same state. The API lives under
  <prefix>/wp-json/qvrn/v1/...; everything else answers 404 like WordPress.

Server-side state (under --state-dir)
  wp-content/   the remote site's files: manifests, chunks, deletes, bundles act on it
  dump.sql      the remote database dump (served gzip-compressed unless dump_gzip is false);
                an accepted database upload replaces it with the uploaded SQL
  received/     every database and bundle upload as it arrived (database-N.sql.gz,
                archive-N.bundle or archive-N.bundle.gz)
  tls/          the certificate and key
  Tests may read and write these files directly between requests.

Signature check (every API request)
  X-QVRN-Key must be the standard Base64 of the key; X-QVRN-Timestamp whole seconds within
  300 s of the server's clock (plus the configured time_offset); X-QVRN-Nonce an upper-case
  UUID never accepted before; X-QVRN-Body-Sha256, when present, the body's SHA-256 (lower
  hex); a body that is not UTF-8 must carry that header; X-QVRN-Signature the lower hex
  HMAC-SHA256 (key = the API key) of (body hash or body text) + timestamp + nonce.
  Failure: 401 {"code": "qvrn_auth_failed", "message": <reason>}.

Admin channel (JSON over the plain http listener, never under the API path, unsigned)
  GET  /__admin/info              ports, prefix, folders, api root
  GET  /__admin/requests          the request log (see below); POST /__admin/requests/clear
  POST /__admin/faults            add one fault (object below); GET lists; POST /__admin/faults/clear
  POST /__admin/reset             forget requests, faults, nonces, received uploads,
                                  TLS errors, the verify override and the config
  POST /__admin/config            merge {"time_offset": s, "max_chunk_bytes": n,
                                  "dump_gzip": bool}
  POST /__admin/verify            {"response": {...}} answer of /verify verbatim; null = default
  GET  /__admin/content           {"items": {id: payload}}; POST {"items": [payload, ...]} replaces
  GET  /__admin/received          received uploads: kind, name, size, sha256, content_type; for
                                  bundles also "hashes" and "entries" [{path, sha256, size}]
                                  (or "error" when the bundle was refused)
  GET  /__admin/tls-errors        failed TLS handshakes (a client that refused the certificate)
  POST /__admin/sign              {"body_base64", "hash_body", "timestamp", "nonce"}: the headers
                                  a correct client sends, computed here (golden values)
  POST /__admin/shutdown

Request log entries
  {"seq", "listener" ("http"|"https"|"second"), "method", "path" (raw, as sent), "route"
   (decoded path below the API root, trailing "/" kept; null outside the API), "raw_query",
   "query" (decoded the way PHP decodes: "+" is a space), "headers" (lower-case names),
   "content_type", "content_length", "chunked", "body_length", "body_sha256", "body" (when
   UTF-8 and at most 1 MiB), "json" (when the body parses), "auth" ("ok" or the reason),
   "status" (what was answered), "fault" (the fault applied, or null)}

Faults (POST /__admin/faults), matched in the order added by "route" ("/verify"; the
trailing "/" does not matter), optional "method" and optional "query" (members that must
equal the decoded query, e.g. {"scope": "uploads"}); "times" (default 1, -1 = always).
  {"status": 500, "message": "boom"}         status with a JSON message ({"code","message"})
  {"status": 404}                            status with an empty body
  {"status": 429, "retry_after": "2.5", "times": 3}
  {"status": 200, "json": <any JSON>}        answer this JSON instead
  {"status": 200, "body": "text", "content_type": "text/html"}   raw text answer
  {"body_base64": "...", "content_type": "..."}                  raw bytes answer
  {"bundle": {"entries": [{"path": "../x", "data": "text" | "data_base64": "..",
              "digest_hex": optional}], "hashes": true, "gzip": false}}  a crafted bundle
  {"redirect": 307, "to": "same"|"https"|"http"|"second"|<absolute URL>, "path": optional}
  {"drop": true}                             close the connection without an answer
  {"delay_ms": 200}                          wait first (alone: then answer normally)
  {"stall": {"after_bytes": 10, "ms": 3000}} answer normally, pausing inside the body
  {"mutate": {"set": {"files.0.path": "../x", "files.+": {...}}, "remove": ["count"]}}
                                             answer normally, then change the JSON answer
  "headers": {...} adds answer headers to any of them.
  Faults other than "mutate", "stall" and a bare "delay_ms" answer in front of the plugin: the
  signature is checked and logged but the nonce is not used up (so a redirected request
  may carry the same headers again).
"""

import argparse
import base64
import binascii
import calendar
import gzip
import hashlib
import hmac
import http.server
import io
import json
import os
import re
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import urllib.parse

API_ROOT = "/wp-json/qvrn/v1"
ADMIN_ROOT = "/__admin/"
TIMESTAMP_WINDOW = 300
NONCE_PATTERN = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
HEX64 = re.compile(r"^[0-9a-f]{64}$")
MAX_BODY_BYTES = 1 << 30
LOGGED_BODY_BYTES = 1 << 20
MAX_CHUNK_BYTES = 64 << 20
MAX_BUNDLE_ENTRY_BYTES = 1 << 30

DEFAULT_DUMP = """-- Fake remote dump
CREATE TABLE `wp_options` (`option_id` bigint, `option_name` varchar(191), `option_value` longtext);
INSERT INTO `wp_options` VALUES (1,'siteurl','https://remote.example.com');
INSERT INTO `wp_options` VALUES (2,'home','https://remote.example.com');
"""


# ---------------------------------------------------------------- bundle format

BUNDLE_MAGIC = b"QVRNBND1"
BUNDLE_MAX_PATH = 4096


class BundleFormatError(Exception):
    pass


def write_bundle(out, entries, hashes=True):
    """Writes a bundle. entries: (path bytes or str, data bytes, digest bytes or None).
    No checks on paths or digests: crafted, hostile bundles are written as asked."""
    out.write(BUNDLE_MAGIC + struct.pack("<II", 1, 1 if hashes else 0))
    for path, data, digest in entries:
        raw_path = path.encode("utf-8") if isinstance(path, str) else path
        out.write(struct.pack("<I", len(raw_path)) + raw_path)
        if hashes:
            out.write(digest if digest is not None else hashlib.sha256(data).digest())
        out.write(struct.pack("<Q", len(data)) + data)


def bundle_bytes(entries, hashes=True):
    buffer = io.BytesIO()
    write_bundle(buffer, entries, hashes)
    return buffer.getvalue()


def _read_exactly(stream, count):
    data = stream.read(count)
    if len(data) != count:
        raise BundleFormatError("truncated")
    return data


def read_bundle(stream, max_entry_bytes=MAX_BUNDLE_ENTRY_BYTES, with_flags=False):
    """Reads a whole bundle strictly; returns [(path str, digest hex or None, data bytes)],
    preceded by the digest flag when with_flags."""
    header = stream.read(16)
    if len(header) < 8:
        raise BundleFormatError("truncated")
    if header[:8] != BUNDLE_MAGIC:
        raise BundleFormatError("bad magic")
    if len(header) < 16:
        raise BundleFormatError("truncated")
    version, flags = struct.unpack("<II", header[8:])
    if version != 1:
        raise BundleFormatError("unsupported version %d" % version)
    hashes = bool(flags & 1)
    entries = []
    while True:
        start = stream.read(4)
        if not start:
            return (hashes, entries) if with_flags else entries
        if len(start) < 4:
            raise BundleFormatError("truncated")
        (path_len,) = struct.unpack("<I", start)
        if path_len == 0 or path_len > BUNDLE_MAX_PATH:
            raise BundleFormatError("bad path length %d" % path_len)
        try:
            path = _read_exactly(stream, path_len).decode("utf-8")
        except UnicodeDecodeError:
            raise BundleFormatError("path is not UTF-8")
        digest = _read_exactly(stream, 32).hex() if hashes else None
        (data_len,) = struct.unpack("<Q", _read_exactly(stream, 8))
        if data_len > max_entry_bytes:
            raise BundleFormatError("entry too large")
        entries.append((path, digest, _read_exactly(stream, data_len)))


# ---------------------------------------------------------------- paths and files

def safe_relative_path(path):
    """True for a relative path of plain segments: no "..", ".", empty segment, leading
    "/", backslash or NUL. The fake never touches a location outside wp-content."""
    if not isinstance(path, str) or path == "" or "\\" in path or "\0" in path:
        return False
    if path.startswith("/"):
        return False
    return all(segment not in ("", ".", "..") for segment in path.split("/"))


def resolve_below(root, path, resolved=None):
    """The full path of `path` below `root`, or None when it would lead outside. Calls
    for many paths of one request may share `resolved`, a dict that keeps the folders
    already resolved for it."""
    if not safe_relative_path(path):
        return None
    if resolved is None:
        resolved = {}
    full = os.path.join(root, *path.split("/"))

    def real(folder):
        if folder not in resolved:
            resolved[folder] = os.path.realpath(folder)
        return resolved[folder]

    real_root = real(root)
    real_parent = real(os.path.dirname(full))
    if real_parent != real_root and not real_parent.startswith(real_root + os.sep):
        return None
    return full


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for piece in iter(lambda: handle.read(262144), b""):
            digest.update(piece)
    return digest.hexdigest()


def write_file_atomically(full, data):
    os.makedirs(os.path.dirname(full), exist_ok=True)
    side = full + ".fake-tmp"
    with open(side, "wb") as handle:
        handle.write(data)
    if os.path.isdir(full) and not os.path.islink(full):
        shutil.rmtree(full)
    os.replace(side, full)


def manifest_entries(root, scope):
    base = root if scope == "all" else os.path.join(root, scope)
    entries = []
    if not os.path.isdir(base):
        return entries
    for folder, dirs, files in os.walk(base):
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(folder, d))]
        for name in files:
            full = os.path.join(folder, name)
            if os.path.islink(full) or not os.path.isfile(full) or name.endswith(".fake-tmp"):
                continue
            info = os.stat(full)
            entries.append({
                "path": os.path.relpath(full, root).replace(os.sep, "/"),
                "hash": "sha256:" + sha256_file(full),
                "size": info.st_size,
                "modified": int(info.st_mtime),
            })
    entries.sort(key=lambda entry: entry["path"])
    return entries


# ---------------------------------------------------------------- strict JSON checks

class ApiError(Exception):
    def __init__(self, status, message, code="qvrn_error"):
        super().__init__(message)
        self.status = status
        self.message = message
        self.code = code


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def require(condition, message):
    if not condition:
        raise ApiError(400, message, "rest_invalid_param")


def check_payload(payload):
    require(isinstance(payload, dict), "payload must be an object")
    require(is_int(payload.get("version")), "payload.version must be an integer")
    require(isinstance(payload.get("site_url"), str), "payload.site_url must be a string")
    post = payload.get("post")
    require(isinstance(post, dict), "payload.post must be an object")
    require(all(isinstance(v, str) for v in post.values()), "payload.post values must be strings")
    meta = payload.get("meta")
    require(isinstance(meta, list), "payload.meta must be an array")
    for entry in meta:
        require(isinstance(entry, dict) and isinstance(entry.get("key"), str)
                and isinstance(entry.get("value"), str), "payload.meta entries need string key and value")
    terms = payload.get("terms")
    require(isinstance(terms, list), "payload.terms must be an array")
    for group in terms:
        require(isinstance(group, dict) and isinstance(group.get("taxonomy"), str)
                and isinstance(group.get("terms"), list), "payload.terms groups need taxonomy and terms")
        for term in group["terms"]:
            require(isinstance(term, dict) and isinstance(term.get("name"), str)
                    and isinstance(term.get("slug"), str), "terms need string name and slug")


def int_query(query, name, minimum=None):
    text = query.get(name)
    require(text is not None, "Missing parameter: " + name)
    require(re.fullmatch(r"-?[0-9]+", text) is not None, "Invalid integer parameter: " + name)
    value = int(text)
    require(minimum is None or value >= minimum, "Parameter out of range: " + name)
    return value


def parse_gmt(text):
    try:
        return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))
    except (TypeError, ValueError):
        return 0


def apply_mutation(document, mutation):
    """Sets and removes members by dotted paths ("files.0.hash"; "files.+" appends)."""
    def walk(path):
        parts = path.split(".")
        node = document
        for part in parts[:-1]:
            node = node[int(part)] if isinstance(node, list) else node[part]
        return node, parts[-1]

    for path in mutation.get("remove", []):
        node, last = walk(path)
        if isinstance(node, list):
            del node[int(last)]
        else:
            node.pop(last, None)
    for path, value in mutation.get("set", {}).items():
        node, last = walk(path)
        if isinstance(node, list):
            if last == "+":
                node.append(value)
            else:
                node[int(last)] = value
        else:
            node[last] = value
    return document


# ---------------------------------------------------------------- server state

DEFAULT_CONFIG = {"time_offset": 0, "max_chunk_bytes": None, "dump_gzip": True}


class State:
    def __init__(self, state_dir, api_key, prefix):
        self.lock = threading.Lock()
        self.state_dir = state_dir
        self.wp_content = os.path.join(state_dir, "wp-content")
        self.received_dir = os.path.join(state_dir, "received")
        self.dump_path = os.path.join(state_dir, "dump.sql")
        self.api_key = api_key
        self.prefix = prefix
        self.api_root = prefix + API_ROOT
        self.ports = {}
        os.makedirs(self.wp_content, exist_ok=True)
        os.makedirs(self.received_dir, exist_ok=True)
        if not os.path.exists(self.dump_path):
            with open(self.dump_path, "w", encoding="utf-8") as handle:
                handle.write(DEFAULT_DUMP)
        self.content = {}
        self.reset()

    def reset(self):
        with self.lock:
            self.requests = []
            self.faults = []
            self.nonces = set()
            self.tls_errors = []
            self.received = []
            self.verify_override = None
            self.config = dict(DEFAULT_CONFIG)
            self.counter = 0

    def next_number(self):
        with self.lock:
            self.counter += 1
            return self.counter

    def take_fault(self, method, route, query):
        if route is None:
            return None
        wanted = "/" + route.strip("/")
        with self.lock:
            for fault in self.faults:
                if fault["route"] != wanted or fault.get("method", method).upper() != method:
                    continue
                if any(query.get(name) != value for name, value in fault.get("query", {}).items()):
                    continue
                if fault["remaining"] > 0:
                    fault["remaining"] -= 1
                if fault["remaining"] == 0:
                    self.faults.remove(fault)
                return {k: v for k, v in fault.items() if k != "remaining"}
        return None

    def add_fault(self, fault):
        if not isinstance(fault, dict) or not isinstance(fault.get("route"), str):
            raise ApiError(400, "a fault needs a route")
        fault = dict(fault)
        fault["route"] = "/" + fault["route"].strip("/")
        times = fault.pop("times", 1)
        fault["remaining"] = -1 if times is None or times < 0 else times
        if fault["remaining"] == 0:
            return
        with self.lock:
            self.faults.append(fault)

    def record_received(self, kind, name, data, content_type, details=None):
        with open(os.path.join(self.received_dir, name), "wb") as handle:
            handle.write(data)
        record = {"kind": kind, "name": name, "size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                  "content_type": content_type}
        record.update(details or {})
        with self.lock:
            self.received.append(record)


# ---------------------------------------------------------------- signature check

def expected_headers(api_key, body, hash_body, timestamp, nonce):
    """The headers a correct client sends, computed here for golden values."""
    key = api_key.encode("utf-8")
    headers = {"X-QVRN-Key": base64.b64encode(key).decode("ascii"), "X-QVRN-Timestamp": timestamp,
               "X-QVRN-Nonce": nonce}
    signed = body
    if hash_body:
        headers["X-QVRN-Body-Sha256"] = hashlib.sha256(body).hexdigest()
        signed = headers["X-QVRN-Body-Sha256"].encode("ascii")
    headers["X-QVRN-Signature"] = hmac.new(key, signed + timestamp.encode() + nonce.encode(),
                                           hashlib.sha256).hexdigest()
    return headers


def check_signature(state, headers, body, consume):
    """Returns "ok" or the reason of the refusal. Uses up the nonce only when consume."""
    key = headers.get("x-qvrn-key")
    timestamp = headers.get("x-qvrn-timestamp")
    nonce = headers.get("x-qvrn-nonce")
    signature = headers.get("x-qvrn-signature")
    body_hash = headers.get("x-qvrn-body-sha256")
    if None in (key, timestamp, nonce, signature):
        return "Missing authentication headers"
    api_key = state.api_key.encode("utf-8")
    try:
        decoded = base64.b64decode(key.encode("ascii"), validate=True)
    except (binascii.Error, ValueError, UnicodeEncodeError):
        return "Invalid API key"
    if not hmac.compare_digest(decoded, api_key) or base64.b64encode(api_key).decode() != key:
        return "Invalid API key"
    if re.fullmatch(r"[0-9]+", timestamp) is None:
        return "Invalid timestamp"
    now = int(time.time()) + int(state.config.get("time_offset") or 0)
    if abs(now - int(timestamp)) > TIMESTAMP_WINDOW:
        return "Request timestamp outside the allowed window"
    if NONCE_PATTERN.match(nonce) is None:
        return "Invalid nonce"
    if body_hash is not None:
        if HEX64.match(body_hash) is None or body_hash != hashlib.sha256(body).hexdigest():
            return "Body hash mismatch"
        signed = body_hash.encode("ascii")
    else:
        try:
            body.decode("utf-8")
        except UnicodeDecodeError:
            return "Binary body without X-QVRN-Body-Sha256"
        signed = body
    expected = hmac.new(api_key, signed + timestamp.encode() + nonce.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(expected, signature):
        return "Invalid signature"
    with state.lock:
        if nonce in state.nonces:
            return "Nonce already used"
        if consume:
            state.nonces.add(nonce)
    return "ok"


# ---------------------------------------------------------------- plugin endpoints

class Answer:
    def __init__(self, status=200, body=b"", content_type="application/json; charset=UTF-8", headers=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = headers or {}
        self.stall = None

    @staticmethod
    def json(value, status=200):
        return Answer(status, json.dumps(value).encode("utf-8"))


class Plugin:
    """The endpoints, each taking the request context and returning an Answer."""

    def __init__(self, state):
        self.state = state
        self.routes = {
            ("GET", "/debug-headers"): self.debug_headers,
            ("GET", "/verify"): self.verify,
            ("GET", "/manifest"): self.manifest,
            ("GET", "/database"): self.export_database,
            ("POST", "/database"): self.import_database,
            ("GET", "/content/types"): self.content_types,
            ("GET", "/content"): self.list_content,
            ("GET", "/content/item"): self.fetch_item,
            ("POST", "/content/item"): self.push_item,
            ("GET", "/files/chunk"): self.download_chunk,
            ("POST", "/files/chunk"): self.upload_chunk,
            ("DELETE", "/files"): self.delete_file,
            ("POST", "/files/finalize"): self.finalize,
            ("POST", "/files/archive"): self.upload_archive,
            ("POST", "/files/archive/pull"): self.pull_archive,
        }

    def handler(self, method, route):
        return self.routes.get((method, "/" + route.strip("/")))

    def json_body(self, request):
        try:
            value = json.loads(request.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise ApiError(400, "Body is not valid JSON", "rest_invalid_json")
        require(isinstance(value, dict), "Body must be a JSON object")
        return value

    def path_param(self, path):
        require(isinstance(path, str), "Missing parameter: path")
        full = resolve_below(self.state.wp_content, path)
        if full is None:
            raise ApiError(400, "Invalid path: " + path, "qvrn_invalid_path")
        return full

    # connection

    def debug_headers(self, request):
        return Answer.json(request.headers)

    def verify(self, request):
        with self.state.lock:
            override = self.state.verify_override
        if override is not None:
            return Answer.json(override)
        host = request.headers.get("host", "127.0.0.1")
        return Answer.json({
            "status": "ok", "wp_version": "6.5.3",
            "site_url": "%s://%s%s" % (request.scheme, host, self.state.prefix),
            "plugin_version": "1.2.0", "php_version": "8.2.18",
            "max_upload": 67108864, "capabilities": {"archive": True, "chunked": True},
            "bundle_version": 1, "max_batch_bytes": 26214400,
        })

    def manifest(self, request):
        scope = request.query.get("scope")
        require(scope in ("all", "themes", "plugins", "uploads"), "Invalid scope")
        files = manifest_entries(self.state.wp_content, scope)
        return Answer.json({"files": files, "total_size": sum(f["size"] for f in files), "count": len(files)})

    # database

    def export_database(self, request):
        require(request.query.get("tables"), "Missing parameter: tables")
        with open(self.state.dump_path, "rb") as handle:
            dump = handle.read()
        if self.state.config.get("dump_gzip", True):
            return Answer(200, gzip.compress(dump, mtime=0), "application/gzip")
        return Answer(200, dump, "application/sql; charset=UTF-8")

    def import_database(self, request):
        backup = request.query.get("backup")
        require(backup in ("true", "false"), "Parameter backup must be true or false")
        number = self.state.next_number()
        name = "database-%d.sql.gz" % number
        try:
            # A dump is bytes: binary and latin1 columns need not be UTF-8.
            sql = gzip.decompress(request.body)
        except (OSError, EOFError) as error:
            self.state.record_received("database", name, request.body, request.headers.get("content-type"),
                                       {"error": str(error)})
            raise ApiError(400, "Upload is not a gzip-compressed UTF-8 SQL dump", "qvrn_bad_dump")
        self.state.record_received("database", name, request.body, request.headers.get("content-type"))
        write_file_atomically(self.state.dump_path, sql)
        answer = {"status": "ok",
                  "rows_affected": sum(1 for line in sql.splitlines() if line.upper().startswith(b"INSERT"))}
        if backup == "true":
            answer["backup_id"] = "db-backup-%d" % number
        return Answer.json(answer)

    # content

    def summaries(self):
        with self.state.lock:
            items = sorted(self.state.content.items())
        return [{"id": item_id, "title": p["post"].get("post_title", ""), "slug": p["post"].get("post_name", ""),
                 "status": p["post"].get("post_status", ""), "type": p["post"].get("post_type", ""),
                 "modified_gmt": parse_gmt(p["post"].get("post_modified_gmt"))} for item_id, p in items]

    def content_types(self, request):
        counts = {"page": 0, "post": 0}
        for summary in self.summaries():
            counts[summary["type"]] = counts.get(summary["type"], 0) + 1
        labels = {"page": "Pages", "post": "Posts"}
        return Answer.json({"types": [{"name": name, "label": labels.get(name, name.title()), "count": count}
                                      for name, count in sorted(counts.items())]})

    def list_content(self, request):
        kind = request.query.get("type")
        require(kind, "Missing parameter: type")
        page = int_query(request.query, "page", 1)
        per_page = int_query(request.query, "per_page", 1)
        search = request.query.get("search", "").lower()
        matching = [s for s in self.summaries() if s["type"] == kind and search in s["title"].lower()]
        start = (page - 1) * per_page
        return Answer.json({"items": matching[start:start + per_page], "total": len(matching)})

    def fetch_item(self, request):
        item_id = int_query(request.query, "id")
        with self.state.lock:
            payload = self.state.content.get(item_id)
        if payload is None:
            raise ApiError(404, "Content item not found", "qvrn_not_found")
        return Answer.json(payload)

    def push_item(self, request):
        body = self.json_body(request)
        payload = body.get("payload")
        check_payload(payload)
        require(isinstance(body.get("backup"), bool), "backup must be a boolean")
        requested = payload["post"].get("ID", "")
        with self.state.lock:
            if re.fullmatch(r"[0-9]+", requested) and int(requested) > 0:
                item_id = int(requested)
            else:
                item_id = max(self.state.content, default=0) + 1
            previous = self.state.content.get(item_id)
            stored = json.loads(json.dumps(payload))
            stored["post"]["ID"] = str(item_id)
            self.state.content[item_id] = stored
        answer = {"status": "ok", "action": "updated" if previous else "created", "id": item_id}
        if previous is not None:
            post = previous["post"]
            answer["previous"] = {"title": post.get("post_title", ""), "slug": post.get("post_name", ""),
                                  "type": post.get("post_type", "")}
            if body["backup"]:
                answer["backup_id"] = "content-backup-%d" % self.state.next_number()
        return Answer.json(answer)

    # files

    def download_chunk(self, request):
        path = request.query.get("path")
        full = self.path_param(path)
        offset = int_query(request.query, "offset", 0)
        length = min(int_query(request.query, "length", 0), MAX_CHUNK_BYTES)
        limit = self.state.config.get("max_chunk_bytes")
        if limit is not None:
            length = min(length, int(limit))
        if not os.path.isfile(full):
            raise ApiError(404, "File not found: " + path, "qvrn_not_found")
        total = os.path.getsize(full)
        with open(full, "rb") as handle:
            handle.seek(offset)
            data = handle.read(length)
        return Answer.json({"data": base64.b64encode(data).decode("ascii"), "path": path,
                            "offset": offset, "length": len(data), "total_size": total})

    def upload_chunk(self, request):
        body = self.json_body(request)
        full = self.path_param(body.get("path"))
        require(isinstance(body.get("data"), str), "data must be a string")
        require(is_int(body.get("offset")) and body["offset"] >= 0, "offset must be a non-negative integer")
        require(is_int(body.get("total_size")) and body["total_size"] >= 0,
                "total_size must be a non-negative integer")
        require(isinstance(body.get("hash"), str), "hash must be a string")
        try:
            data = base64.b64decode(body["data"].encode("ascii"), validate=True)
        except (binascii.Error, ValueError, UnicodeEncodeError):
            raise ApiError(400, "data is not valid base64", "rest_invalid_param")
        os.makedirs(os.path.dirname(full), exist_ok=True)
        mode = "wb" if body["offset"] == 0 or not os.path.exists(full) else "r+b"
        with open(full, mode) as handle:
            handle.seek(body["offset"])
            handle.write(data)
        return Answer.json({"status": "ok", "path": body["path"], "offset": body["offset"], "written": len(data)})

    def delete_file(self, request):
        path = request.query.get("path")
        full = self.path_param(path)
        existed = os.path.isfile(full)
        if existed:
            os.remove(full)
        return Answer.json({"status": "ok", "path": path, "deleted": existed})

    def finalize(self, request):
        body = self.json_body(request)
        files = body.get("files")
        require(isinstance(files, list), "files must be an array")
        verified, failed = 0, []
        resolved = {}
        for entry in files:
            require(isinstance(entry, dict) and isinstance(entry.get("path"), str)
                    and isinstance(entry.get("expected_hash"), str), "files need path and expected_hash strings")
            full = resolve_below(self.state.wp_content, entry["path"], resolved)
            if full is not None and os.path.isfile(full) \
                    and "sha256:" + sha256_file(full) == entry["expected_hash"]:
                verified += 1
            else:
                failed.append(entry["path"])
        return Answer.json({"status": "ok", "verified": verified, "failed": failed})

    def upload_archive(self, request):
        content_type = (request.headers.get("content-type") or "").split(";")[0].strip()
        if content_type not in ("application/x-qvrn-bundle", "application/x-qvrn-bundle+gzip"):
            raise ApiError(415, "Unsupported content type: " + content_type, "qvrn_bad_type")
        gzipped = content_type.endswith("+gzip")
        name = "archive-%d.bundle%s" % (self.state.next_number(), ".gz" if gzipped else "")
        try:
            raw = gzip.decompress(request.body) if gzipped else request.body
            hashes, entries = read_bundle(io.BytesIO(raw), with_flags=True)
        except (OSError, EOFError) as error:
            self.state.record_received("archive", name, request.body, content_type, {"error": str(error)})
            raise ApiError(400, "Invalid gzip data: %s" % error, "qvrn_bad_bundle")
        except BundleFormatError as error:
            self.state.record_received("archive", name, request.body, content_type, {"error": str(error)})
            raise ApiError(400, "Invalid bundle: %s" % error, "qvrn_bad_bundle")
        listing = [{"path": path, "sha256": digest, "size": len(data)} for path, digest, data in entries]
        self.state.record_received("archive", name, request.body, content_type,
                                   {"hashes": hashes, "entries": listing})
        applied, failed = 0, []
        resolved = {}
        for path, digest, data in entries:
            full = resolve_below(self.state.wp_content, path, resolved)
            if full is None or (digest is not None and digest != hashlib.sha256(data).hexdigest()):
                failed.append(path)
                continue
            write_file_atomically(full, data)
            applied += 1
        return Answer.json({"status": "ok", "applied": applied, "failed": failed})

    def pull_archive(self, request):
        body = self.json_body(request)
        paths = body.get("paths")
        require(isinstance(paths, list) and all(isinstance(p, str) for p in paths), "paths must be an array of strings")
        require(isinstance(body.get("deflate"), bool), "deflate must be a boolean")
        entries = []
        resolved = {}
        for path in paths:
            full = resolve_below(self.state.wp_content, path, resolved)
            if full is not None and os.path.isfile(full) and not os.path.islink(full):
                with open(full, "rb") as handle:
                    entries.append((path, handle.read(), None))
        data = bundle_bytes(entries, hashes=True)
        if body["deflate"]:
            return Answer(200, gzip.compress(data), "application/x-qvrn-bundle+gzip")
        return Answer(200, data, "application/x-qvrn-bundle")


# ---------------------------------------------------------------- admin channel

class Admin:
    def __init__(self, state, shutdown):
        self.state = state
        self.shutdown = shutdown

    def handle(self, method, name, body):
        state = self.state
        if (method, name) == ("GET", "info"):
            return {"ports": state.ports, "prefix": state.prefix, "api_root": state.api_root,
                    "state_dir": state.state_dir, "wp_content": state.wp_content,
                    "dump": state.dump_path, "received_dir": state.received_dir}
        if (method, name) == ("GET", "requests"):
            with state.lock:
                return json.loads(json.dumps(state.requests))
        if (method, name) == ("POST", "requests/clear"):
            with state.lock:
                state.requests = []
            return {"status": "ok"}
        if (method, name) == ("POST", "faults"):
            state.add_fault(body)
            return {"status": "ok"}
        if (method, name) == ("GET", "faults"):
            with state.lock:
                return json.loads(json.dumps(state.faults))
        if (method, name) == ("POST", "faults/clear"):
            with state.lock:
                state.faults = []
            return {"status": "ok"}
        if (method, name) == ("POST", "reset"):
            state.reset()
            return {"status": "ok"}
        if (method, name) == ("POST", "config"):
            require(isinstance(body, dict) and set(body) <= set(DEFAULT_CONFIG), "unknown config key")
            with state.lock:
                state.config.update(body)
                return dict(state.config)
        if (method, name) == ("POST", "verify"):
            require(isinstance(body, dict) and "response" in body, "need {\"response\": ...}")
            with state.lock:
                state.verify_override = body["response"]
            return {"status": "ok"}
        if (method, name) == ("GET", "content"):
            with state.lock:
                return {"items": {str(k): v for k, v in sorted(state.content.items())}}
        if (method, name) == ("POST", "content"):
            require(isinstance(body, dict) and isinstance(body.get("items"), list), "need {\"items\": [...]}")
            items = {}
            for payload in body["items"]:
                require(isinstance(payload, dict) and isinstance(payload.get("post"), dict)
                        and re.fullmatch(r"-?[0-9]+", str(payload["post"].get("ID", ""))),
                        "every item needs post.ID")
                items[int(payload["post"]["ID"])] = payload
            with state.lock:
                state.content = items
            return {"status": "ok", "count": len(items)}
        if (method, name) == ("GET", "received"):
            with state.lock:
                return list(state.received)
        if (method, name) == ("POST", "sign"):
            require(isinstance(body, dict), "need an object")
            return expected_headers(state.api_key, base64.b64decode(body.get("body_base64", "")),
                                    bool(body.get("hash_body")), str(body["timestamp"]), body["nonce"])
        if (method, name) == ("GET", "tls-errors"):
            with state.lock:
                return list(state.tls_errors)
        if (method, name) == ("POST", "shutdown"):
            threading.Thread(target=self.shutdown, daemon=True).start()
            return {"status": "ok"}
        raise ApiError(404, "unknown admin call: %s %s" % (method, name))


# ---------------------------------------------------------------- HTTP plumbing

class RequestContext:
    def __init__(self, scheme, headers, query, body):
        self.scheme = scheme
        self.headers = headers
        self.query = query
        self.body = body


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakePlugin/1.0"

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes; without this each answer waits for
        # the client's delayed acknowledgement.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_PATCH(self):
        self.dispatch()

    def do_HEAD(self):
        self.dispatch()

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = bytearray()
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(body), True
                if len(body) + size > MAX_BODY_BYTES:
                    raise ApiError(413, "Body too large")
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_BODY_BYTES:
            raise ApiError(413, "Body too large")
        return self.rfile.read(length), False

    def dispatch(self):
        state = self.server.state
        raw_path, _, raw_query = self.path.partition("?")
        path = urllib.parse.unquote(raw_path, errors="replace")
        try:
            body, chunked = self.read_body()
        except ApiError as error:
            self.close_connection = True
            self.send(Answer.json({"code": "qvrn_error", "message": error.message}, error.status))
            return
        except ValueError:
            self.close_connection = True
            self.send(Answer.json({"code": "qvrn_error", "message": "bad body framing"}, 400))
            return
        if path.startswith(ADMIN_ROOT):
            self.serve_admin(path[len(ADMIN_ROOT):].strip("/"), body)
            return
        headers = {}
        for name, value in self.headers.items():
            lower = name.lower()
            headers[lower] = headers[lower] + ", " + value if lower in headers else value
        query = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True, errors="replace"))
        route = None
        if path == state.api_root or path.startswith(state.api_root + "/"):
            route = path[len(state.api_root):] or "/"
        entry = self.log_entry(raw_path, raw_query, route, query, headers, body, chunked)
        try:
            answer = self.answer(route, headers, query, body, entry)
        except Exception as error:  # a bad fault object or a fault of the fake: still answer
            answer = Answer.json({"code": "qvrn_internal", "message": "%s: %s" % (type(error).__name__, error)}, 500)
        if answer is None:
            entry["status"] = None
            self.close_connection = True
            return
        entry["status"] = answer.status
        self.send(answer)

    def log_entry(self, raw_path, raw_query, route, query, headers, body, chunked):
        entry = {
            "listener": self.server.listener_name, "method": self.command, "path": raw_path,
            "route": route, "raw_query": raw_query, "query": query, "headers": headers,
            "content_type": headers.get("content-type"),
            "content_length": int(headers["content-length"]) if "content-length" in headers else None,
            "chunked": chunked, "body_length": len(body), "body_sha256": hashlib.sha256(body).hexdigest(),
            "auth": None, "status": None, "fault": None,
        }
        if len(body) <= LOGGED_BODY_BYTES:
            try:
                entry["body"] = body.decode("utf-8")
                entry["json"] = json.loads(entry["body"])
            except (UnicodeDecodeError, ValueError):
                pass
        with self.server.state.lock:
            entry["seq"] = len(self.server.state.requests) + 1
            self.server.state.requests.append(entry)
        return entry

    def answer(self, route, headers, query, body, entry):
        state = self.server.state
        handler = self.server.plugin.handler(self.command, route) if route is not None else None
        fault = state.take_fault(self.command, route, query)
        entry["fault"] = fault
        passes_to_plugin = fault is None or \
            set(fault) <= {"route", "method", "query", "delay_ms", "mutate", "headers", "stall"}
        entry["auth"] = check_signature(state, headers, body, consume=passes_to_plugin and handler is not None) \
            if route is not None else None
        if fault and fault.get("delay_ms"):
            time.sleep(fault["delay_ms"] / 1000.0)
        if not passes_to_plugin:
            answer = self.fault_answer(fault, route, query)
        elif handler is None:
            answer = Answer.json({"code": "rest_no_route",
                                  "message": "No route was found matching the URL and request method."}, 404)
        elif entry["auth"] != "ok":
            answer = Answer.json({"code": "qvrn_auth_failed", "message": entry["auth"]}, 401)
        else:
            answer = self.run_plugin(handler, headers, query, body)
            if fault and "mutate" in fault and answer.status < 300:
                document = apply_mutation(json.loads(answer.body), fault["mutate"])
                answer.body = json.dumps(document).encode("utf-8")
        if answer is not None and fault:
            answer.headers.update(fault.get("headers", {}))
            answer.stall = fault.get("stall")
        return answer

    def run_plugin(self, handler, headers, query, body):
        scheme = "https" if self.server.listener_name == "https" else "http"
        try:
            return handler(RequestContext(scheme, headers, query, body))
        except ApiError as error:
            return Answer.json({"code": error.code, "message": error.message, "data": {"status": error.status}},
                               error.status)
        except Exception as error:  # a fault of the fake itself must still get an answer
            return Answer.json({"code": "qvrn_internal", "message": "%s: %s" % (type(error).__name__, error)}, 500)

    def fault_answer(self, fault, route, query):
        if fault.get("drop"):
            return None
        if "redirect" in fault:
            return Answer(int(fault["redirect"]), b"", "text/plain",
                          {"Location": self.redirect_target(fault, route)})
        status = int(fault.get("status", 200))
        headers = {}
        if "retry_after" in fault:
            headers["Retry-After"] = str(fault["retry_after"])
        if "message" in fault:
            return Answer(status, json.dumps({"code": "qvrn_fault", "message": fault["message"]}).encode(),
                          headers=headers)
        if "json" in fault:
            return Answer(status, json.dumps(fault["json"]).encode("utf-8"), headers=headers)
        if "body" in fault:
            return Answer(status, fault["body"].encode("utf-8"), fault.get("content_type", "text/plain"), headers)
        if "body_base64" in fault:
            return Answer(status, base64.b64decode(fault["body_base64"]),
                          fault.get("content_type", "application/octet-stream"), headers)
        if "bundle" in fault:
            return self.crafted_bundle(fault["bundle"], status, headers)
        return Answer(status, b"", "text/plain", headers)

    def crafted_bundle(self, spec, status, headers):
        entries = []
        for entry in spec.get("entries", []):
            data = base64.b64decode(entry["data_base64"]) if "data_base64" in entry \
                else entry.get("data", "").encode("utf-8")
            digest = bytes.fromhex(entry["digest_hex"]) if "digest_hex" in entry else None
            entries.append((entry["path"], data, digest))
        data = bundle_bytes(entries, spec.get("hashes", True))
        if spec.get("gzip"):
            return Answer(status, gzip.compress(data), "application/x-qvrn-bundle+gzip", headers)
        return Answer(status, data, "application/x-qvrn-bundle", headers)

    def redirect_target(self, fault, route):
        state = self.server.state
        to = fault.get("to", "same")
        raw_path, _, raw_query = self.path.partition("?")
        if "path" in fault:
            raw_path = state.api_root + fault["path"]
        tail = raw_path + ("?" + raw_query if raw_query else "")
        host = (self.headers.get("Host") or "127.0.0.1").rsplit(":", 1)[0]
        if to == "same":
            scheme = "https" if self.server.listener_name == "https" else "http"
            return "%s://%s:%d%s" % (scheme, host, self.server.server_address[1], tail)
        if to == "https":
            return "https://%s:%d%s" % (host, state.ports["https"], tail)
        if to == "http":
            return "http://%s:%d%s" % (host, state.ports["http"], tail)
        if to == "second":
            return "http://%s:%d%s" % (state.ports["second_host"], state.ports["second"], tail)
        return to

    def serve_admin(self, name, body):
        try:
            document = json.loads(body.decode("utf-8")) if body else None
            result = self.server.admin.handle(self.command, name, document)
            self.send(Answer.json(result))
        except ApiError as error:
            self.send(Answer.json({"message": error.message}, error.status))
        except (ValueError, UnicodeDecodeError, KeyError, TypeError) as error:
            self.send(Answer.json({"message": "bad admin request: %s" % error}, 400))

    def send(self, answer):
        try:
            self.send_response(answer.status)
            self.send_header("Content-Type", answer.content_type)
            self.send_header("Content-Length", str(len(answer.body)))
            for name, value in answer.headers.items():
                self.send_header(name, value)
            self.end_headers()
            if self.command == "HEAD":
                return
            if answer.stall:
                # Part of the body, then silence: what an idle time-out must catch.
                cut = int(answer.stall.get("after_bytes", 0))
                self.wfile.write(answer.body[:cut])
                self.wfile.flush()
                time.sleep(int(answer.stall.get("ms", 0)) / 1000.0)
                self.wfile.write(answer.body[cut:])
            else:
                self.wfile.write(answer.body)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class Listener(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, state, plugin, admin, listener_name, tls_context=None):
        self.state = state
        self.plugin = plugin
        self.admin = admin
        self.listener_name = listener_name
        self.tls_context = tls_context
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a stalled client blocks nobody.
        if self.tls_context is not None:
            try:
                request.settimeout(10)
                request = self.tls_context.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError) as error:
                with self.state.lock:
                    self.state.tls_errors.append({"listener": self.listener_name, "error": str(error)})
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def make_certificate(folder, name):
    os.makedirs(folder, exist_ok=True)
    cert = os.path.join(folder, "server.crt")
    key = os.path.join(folder, "server.key")
    names = "DNS:%s" % name
    if name == "localhost":
        names += ",DNS:*.localhost,IP:127.0.0.1"
    subprocess.run(["/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + names,
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def main():
    parser = argparse.ArgumentParser(description="Fake companion plugin REST API for tests")
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--prefix", default="")
    parser.add_argument("--https", action="store_true")
    parser.add_argument("--tls-name", default="localhost")
    parser.add_argument("--second-host", default="127.0.0.2")
    parser.add_argument("--api-key", default=None)
    args = parser.parse_args()

    api_key = args.api_key if args.api_key is not None else os.environ.get("QVRN_FAKE_PLUGIN_API_KEY")
    if not api_key:
        parser.error("no API key (QVRN_FAKE_PLUGIN_API_KEY or --api-key)")
    prefix = "/" + args.prefix.strip("/") if args.prefix.strip("/") else ""
    state = State(os.path.abspath(args.state_dir), api_key, prefix)
    plugin = Plugin(state)
    listeners = []
    stopped = threading.Event()
    admin = Admin(state, stopped.set)

    listeners.append(Listener(("127.0.0.1", 0), state, plugin, admin, "http"))
    state.ports["http"] = listeners[-1].server_address[1]
    state.ports["https"] = None
    state.ports["second"] = None
    state.ports["second_host"] = args.second_host or None
    if args.https:
        context = make_certificate(os.path.join(state.state_dir, "tls"), args.tls_name)
        listeners.append(Listener(("127.0.0.1", 0), state, plugin, admin, "https", context))
        state.ports["https"] = listeners[-1].server_address[1]
    if args.second_host:
        listeners.append(Listener((args.second_host, 0), state, plugin, admin, "second"))
        state.ports["second"] = listeners[-1].server_address[1]

    for listener in listeners:
        threading.Thread(target=listener.serve_forever, daemon=True).start()
    ready = {"http_port": state.ports["http"], "https_port": state.ports["https"],
             "second_port": state.ports["second"], "second_host": state.ports["second_host"],
             "api_root": state.api_root, "wp_content": state.wp_content}
    sys.stdout.write("QVRN-FAKE-PLUGIN-READY " + json.dumps(ready) + "\n")
    sys.stdout.flush()
    stopped.wait()
    for listener in listeners:
        listener.shutdown()


if __name__ == "__main__":
    main()
