#!/usr/bin/python3
"""Independent reference of the engine's encoder-decoder, in numpy (float64).

Reads the same GGUF files as the engine and answers a JSON request on stdin
with a JSON reply on stdout. Every source is computed alone and unpadded, and
the decoder recomputes the whole prefix at every step (no caches), so padding
masks, caches, reordering and batching in the engine are checked against
plain definitions.

Request: {"files": [...], "source": code, "target": code, "tasks": [...]}
  {"kind": "encode", "sources": [[ids]]}           -> cross keys/values per layer
  {"kind": "steps", "source": [ids], "inputs": [ids]} -> log-probabilities per step
  {"kind": "search", "sources": [[ids]], "limits": [n], "beam": B,
   "length_penalty": x, "start": id, "forced": id|null, "eos": id, "pad": id}
"""
import json
import math
import struct
import sys

import numpy as np

# --- GGUF


def read_gguf(path, dtype=np.float64, types=None):
    with open(path, "rb") as f:
        data = f.read()
    pos = 0

    def take(fmt):
        nonlocal pos
        vals = struct.unpack_from("<" + fmt, data, pos)
        pos += struct.calcsize("<" + fmt)
        return vals[0] if len(vals) == 1 else vals

    def string():
        nonlocal pos
        n = take("Q")
        s = data[pos:pos + n].decode("utf-8")
        pos += n
        return s

    scalar = {0: "B", 1: "b", 2: "H", 3: "h", 4: "I", 5: "i", 6: "f", 7: "?", 10: "Q", 11: "q", 12: "d"}

    def value(t):
        nonlocal pos
        if t in scalar:
            return take(scalar[t])
        if t == 8:
            return string()
        if t == 9:
            et = take("I")
            n = take("Q")
            if et == 8:
                return [string() for _ in range(n)]
            fmt = scalar[et]
            size = struct.calcsize("<" + fmt)
            arr = list(struct.unpack_from("<%d%s" % (n, fmt), data, pos))
            pos += n * size
            return arr
        raise ValueError("value type %d" % t)

    assert data[:4] == b"GGUF"
    pos = 4
    take("I")  # version
    n_tensors = take("Q")
    n_kv = take("Q")
    kv = {}
    for _ in range(n_kv):
        k = string()
        t = take("I")
        kv[k] = value(t)
    infos = []
    for _ in range(n_tensors):
        name = string()
        nd = take("I")
        ne = [take("Q") for _ in range(nd)]
        t = take("I")
        off = take("Q")
        infos.append((name, ne, t, off))
    align = kv.get("general.alignment", 32)
    base = (pos + align - 1) // align * align
    tensors = {}
    for name, ne, t, off in infos:
        n = int(np.prod(ne))
        start = base + off
        if t == 0:
            a = np.frombuffer(data, np.float32, n, start).astype(dtype)
        elif t == 1:
            a = np.frombuffer(data, np.float16, n, start).astype(dtype)
        elif t == 8:
            blocks = n // 32
            raw = np.frombuffer(data, np.uint8, blocks * 34, start).reshape(blocks, 34)
            d = raw[:, :2].copy().view(np.float16).astype(dtype)
            q = raw[:, 2:].copy().view(np.int8).astype(dtype)
            a = (q * d).reshape(-1)
        else:
            raise ValueError("tensor type %d" % t)
        tensors[name] = a.reshape(list(reversed(ne)))
        if types is not None:
            types[name] = t
    return kv, tensors


# --- model


class Model:
    def __init__(self, files):
        self.kv, self.t = {}, {}
        for p in files:
            kv, t = read_gguf(p)
            for k, v in kv.items():
                self.kv.setdefault(k, v)
            self.t.update(t)
        kv = self.kv
        self.modular = kv["general.architecture"] == "ovisto-modular-mt"
        self.d = kv["mt.d_model"]
        self.enc_heads = kv["mt.enc.n_head"]
        self.dec_heads = kv["mt.dec.n_head"]
        self.padding_idx = kv["mt.padding_idx"]
        self.rows = kv["mt.max_positions"] + self.padding_idx + 1
        self.scale = kv["mt.embed_scale"]
        self.eps = kv["mt.norm_eps"]
        self.gelu = kv.get("mt.activation", "relu") == "gelu"
        self.n_enc = kv["mt.enc.n_layer"]
        self.n_dec = kv["mt.dec.n_layer"]
        self.pos = self.positions()
        if self.modular:
            self.prefix, self.sa, self.ca, self.sep, self.up, self.down = "core.", "self_attn", "cross_attn", ".", "ffn.fc1", "ffn.fc2"
            self.enc_norm, self.dec_norm = "core.enc.norm", "core.dec.norm"
        else:
            self.prefix, self.sa, self.ca, self.sep, self.up, self.down = "", "attn", "cross", "_", "ffn_up", "ffn_down"
            self.enc_norm, self.dec_norm = "enc.out_norm", "dec.out_norm"

    def positions(self):
        # Same definition as the engine's table, written out directly.
        half = self.d // 2
        freq = np.exp(np.arange(half) * (-math.log(10000.0) / (half - 1)))
        table = np.zeros((self.rows, self.d))
        for p in range(self.rows):
            if p == self.padding_idx:
                continue
            table[p, :half] = np.sin(p * freq)
            table[p, half:2 * half] = np.cos(p * freq)
        return table

    def route(self, source, target):
        t = self.t
        if self.modular:
            enc = ["lang.%s.enc.%d." % (source, i) for i in range(self.kv["mt.lang.enc.n_layer"])]
            enc += ["core.enc.%d." % i for i in range(self.n_enc)]
            vocab = t["lang.%s.embed" % target].shape[0]
            bias = np.zeros(vocab)
            for i in (self.kv["mt.pad_id"], self.kv["mt.bos_id"]):
                if i < vocab:
                    bias[i] = -np.inf
            return dict(src=t["lang.%s.embed" % source], enc=enc, tgt=t["lang.%s.embed" % target],
                        out=t["lang.%s.embed" % target], start=t["lang.%s.tgt" % target], bias=bias)
        src = t.get("enc.tok_embd.weight", t.get("tok_embd.weight"))
        dec = t.get("dec.tok_embd.weight", t.get("tok_embd.weight"))
        return dict(src=src, enc=["enc.%d." % i for i in range(self.n_enc)], tgt=dec,
                    out=t.get("output.weight", dec), start=None, bias=None)

    def ln(self, x, name):
        mu = x.mean(-1, keepdims=True)
        var = ((x - mu) ** 2).mean(-1, keepdims=True)
        return (x - mu) / np.sqrt(var + self.eps) * self.t[name + ".weight"] + self.t[name + ".bias"]

    def lin(self, x, name):
        return x @ self.t[name + ".weight"].T + self.t[name + ".bias"]

    def attn(self, q, k, v, heads):
        tq, d = q.shape
        hd = d // heads
        out = np.zeros((tq, d))
        for h in range(heads):
            sl = slice(h * hd, (h + 1) * hd)
            s = q[:, sl] @ k[:, sl].T / math.sqrt(hd)
            s = np.exp(s - s.max(-1, keepdims=True))
            s /= s.sum(-1, keepdims=True)
            out[:, sl] = s @ v[:, sl]
        return out

    def ffn(self, x, layer):
        h = self.lin(self.ln(x, layer + "ffn_norm"), layer + self.up)
        if self.gelu:
            h = 0.5 * h * (1.0 + np.vectorize(math.erf)(h / math.sqrt(2.0)))
        else:
            h = np.maximum(h, 0.0)
        return self.lin(h, layer + self.down) + x

    def encode(self, r, ids):
        L = len(ids)
        x = r["src"][ids] * self.scale + self.pos[self.padding_idx + 1 + np.arange(L)]
        for layer in r["enc"]:
            a = self.sa if layer.startswith("lang.") or self.modular else self.sa
            h = self.ln(x, layer + a + "_norm")
            base = layer + a + self.sep
            o = self.attn(self.lin(h, base + "q"), self.lin(h, base + "k"), self.lin(h, base + "v"), self.enc_heads)
            x = self.lin(o, base + "o") + x
            x = self.ffn(x, layer)
        return self.ln(x, self.enc_norm)

    def cross_kv(self, enc):
        out = []
        for i in range(self.n_dec):
            base = "%sdec.%d.%s%s" % (self.prefix, i, self.ca, self.sep)
            out.append((self.lin(enc, base + "k"), self.lin(enc, base + "v")))
        return out

    def logprobs(self, r, enc, inputs):
        """Log-probabilities after the whole prefix of decoder inputs."""
        n = len(inputs)
        rows = []
        for p, tok in enumerate(inputs):
            e = r["start"] if (p == 0 and r["start"] is not None) else r["tgt"][tok]
            rows.append(e * self.scale + self.pos[self.padding_idx + p + 1])
        x = np.array(rows)
        causal = np.triu(np.full((n, n), -np.inf), 1)
        for i in range(self.n_dec):
            layer = "%sdec.%d." % (self.prefix, i)
            base = layer + self.sa + self.sep
            h = self.ln(x, layer + self.sa + "_norm")
            q, k, v = self.lin(h, base + "q"), self.lin(h, base + "k"), self.lin(h, base + "v")
            hd = self.d // self.dec_heads
            o = np.zeros_like(x)
            for hh in range(self.dec_heads):
                sl = slice(hh * hd, (hh + 1) * hd)
                s = q[:, sl] @ k[:, sl].T / math.sqrt(hd) + causal
                s = np.exp(s - s.max(-1, keepdims=True))
                s /= s.sum(-1, keepdims=True)
                o[:, sl] = s @ v[:, sl]
            x = self.lin(o, base + "o") + x
            cbase = layer + self.ca + self.sep
            h = self.ln(x, layer + self.ca + "_norm")
            ck, cv = self.lin(enc, cbase + "k"), self.lin(enc, cbase + "v")
            x = self.lin(self.attn(self.lin(h, cbase + "q"), ck, cv, self.dec_heads), cbase + "o") + x
            x = self.ffn(x, layer)
        h = self.ln(x[-1:], self.dec_norm)
        logits = (h @ r["out"].T)[0]
        if r["bias"] is not None:
            logits = logits + r["bias"]
        m = logits.max()
        with np.errstate(divide="ignore"):
            return logits - m - math.log(np.exp(logits - m).sum())


def topk(lp, k):
    # Best first; equal values keep the lower id.
    order = np.argsort(-lp, kind="stable")
    return [(int(i), float(lp[i])) for i in order[:k]]


def search_one(model, r, ids, limit, cfg):
    enc = model.encode(r, ids)
    B = cfg["beam"]
    eos, forced = cfg["eos"], cfg["forced"]
    prefix0 = [cfg["start"]]
    tokens0 = []
    i = 0
    if forced is not None:
        prefix0.append(forced)
        tokens0 = [forced]
        i = 1
    M = max(1, limit)
    if B < 2:
        if i >= limit:
            return tokens0
        prefix, tokens = prefix0, tokens0
        while i < M:
            lp = model.logprobs(r, enc, prefix)
            t = topk(lp, 1)[0][0]
            i += 1
            if t == eos:
                break
            tokens = tokens + [t]
            prefix = prefix + [t]
            if len(tokens) >= limit:
                break
        return tokens
    vocab = len(r["out"])
    k = min(2 * B, vocab)
    hyps = [(0.0 if j == 0 else -1e9, list(tokens0), list(prefix0)) for j in range(B)]
    finished = []
    if limit <= i:
        return tokens0
    while i < M:
        lps = [topk(model.logprobs(r, enc, h[2]), k) for h in hyps]
        i += 1
        norm = float(i) ** cfg["length_penalty"]
        cands = []
        for j, h in enumerate(hyps):
            for tok, lp in lps[j]:
                cands.append((h[0] + lp, j, tok))
        cands.sort(key=lambda c: -c[0])  # stable: equal scores keep their order
        cands = cands[:2 * B]
        cur = len(hyps[0][1]) + 1
        new = []
        for rank, (score, parent, tok) in enumerate(cands):
            if tok == eos or cur >= limit:
                if rank < B and score > -5e8:
                    toks = hyps[parent][1] + ([] if tok == eos else [tok])
                    finished.append((score / norm, toks))
                continue
            if len(new) < B:
                new.append((score, hyps[parent][1] + [tok], hyps[parent][2] + [tok]))
        while len(new) < B:
            j = len(new)
            new.append((-1e9, hyps[j][1], hyps[0][2] + [cfg["pad"]]))
        finished.sort(key=lambda f: -f[0])
        finished = finished[:B]
        hyps = new
        if cur >= limit or (len(finished) == B and finished[-1][0] >= hyps[0][0] / norm):
            break
    return finished[0][1] if finished else hyps[0][1]


def main():
    req = json.load(sys.stdin)
    model = Model(req["files"])
    r = model.route(req.get("source"), req.get("target"))
    out = []
    for task in req["tasks"]:
        kind = task["kind"]
        if kind == "encode":
            res = []
            for ids in task["sources"]:
                kv = model.cross_kv(model.encode(r, ids))
                res.append([[k.tolist(), v.tolist()] for k, v in kv])
            out.append(res)
        elif kind == "steps":
            enc = model.encode(r, task["source"])
            inputs = task["inputs"]
            res = []
            for p in range(len(inputs)):
                lp = model.logprobs(r, enc, inputs[:p + 1])
                res.append([None if math.isinf(v) else float(v) for v in lp])
            out.append(res)
        elif kind == "search":
            res = [search_one(model, r, ids, lim, task) for ids, lim in zip(task["sources"], task["limits"])]
            out.append(res)
        else:
            raise ValueError(kind)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
