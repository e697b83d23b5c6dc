#!/usr/bin/python3
"""The engine's translation benchmark run in PyTorch eager mode: the same GGUF
weights (dequantised to f32), the same encoder-decoder with key/value caches,
and the same beam search, so both produce the same tokens for equal work.

Usage: mt_translate_torch.py MODEL SOURCES_JSON THREADS OUT_TOKENS_JSON
SOURCES_JSON: {"sources": [[ids]], "limits": [n], "beam": B, "batch": N,
               "latency_source": [ids], "latency_limit": n, "start": id,
               "eos": id, "pad": id, "half_cache": bool (optional)}
Prints one JSON object: tokens, seconds, latency_ms, peak_rss_kb, and the
peer's configuration (every thread pool sized to THREADS, passive OpenMP
waiting: see mt_torch_peer.py).
"""
import json
import math
import os
import resource
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mt_torch_peer  # noqa: E402

# Every pool sized to the asked count before numpy or torch starts one.
if len(sys.argv) > 3:
    mt_torch_peer.configure_environment(int(sys.argv[3]))

import numpy as np  # noqa: E402
import torch  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "reference"))
from mt_reference import read_gguf  # noqa: E402


def quantise_blocks(x):
    """Activations as the engine feeds 8-bit block weights: per block of 32,
    rounded to 127 steps of the block's largest magnitude."""
    v = x.reshape(-1, 32)
    amax = v.abs().amax(-1, keepdim=True)
    inv = torch.where(amax > 0, 127.0 / amax, torch.zeros_like(amax))
    return (torch.round(v * inv) * (amax / 127.0)).reshape(x.shape)


class Model:
    def __init__(self, path):
        types = {}
        kv, t = read_gguf(path, np.float32, types)
        # The engine's arithmetic for the file's weight type: 8-bit block weights
        # multiply 8-bit block activations, and caches of any model not in f32
        # hold half precision.
        self.q8 = {n for n, ty in types.items() if ty == 8}
        self.half_cache = types.get("dec.0.attn_q.weight", 0) != 0
        self.t = {k: torch.from_numpy(np.ascontiguousarray(v, dtype=np.float32)) for k, v in t.items()}
        del t
        self.d = kv["mt.d_model"]
        self.eh, self.dh = kv["mt.enc.n_head"], kv["mt.dec.n_head"]
        self.pi = kv["mt.padding_idx"]
        self.scale = kv["mt.embed_scale"]
        self.eps = kv["mt.norm_eps"]
        self.gelu = kv.get("mt.activation", "relu") == "gelu"
        self.ne, self.nd = kv["mt.enc.n_layer"], kv["mt.dec.n_layer"]
        rows = kv["mt.max_positions"] + self.pi + 1
        half = self.d // 2
        freq = torch.exp(torch.arange(half, dtype=torch.float32) * (-9.2103405 / (half - 1)))
        ang = torch.arange(rows, dtype=torch.float32)[:, None] * freq[None, :]
        self.pos = torch.zeros(rows, self.d)
        self.pos[:, :half] = torch.sin(ang)
        self.pos[:, half:2 * half] = torch.cos(ang)
        self.pos[self.pi] = 0
        self.emb_enc = self.t.get("enc.tok_embd.weight", self.t.get("tok_embd.weight"))
        self.emb_dec = self.t.get("dec.tok_embd.weight", self.t.get("tok_embd.weight"))
        self.out = self.t.get("output.weight", self.emb_dec)
        out_name = "output.weight" if "output.weight" in self.t else (
            "dec.tok_embd.weight" if "dec.tok_embd.weight" in self.t else "tok_embd.weight")
        self.out_q8 = out_name in self.q8

    def ln(self, x, n):
        return torch.nn.functional.layer_norm(x, (self.d,), self.t[n + ".weight"], self.t[n + ".bias"], self.eps)

    def lin(self, x, n):
        if n + ".weight" in self.q8:
            x = quantise_blocks(x)
        return torch.nn.functional.linear(x, self.t[n + ".weight"], self.t[n + ".bias"])

    def cached(self, x):
        return x.half().float() if self.half_cache else x

    def heads(self, x, h):
        b, n, _ = x.shape
        return x.view(b, n, h, self.d // h).transpose(1, 2)

    def attend(self, q, k, v, mask):
        s = q @ k.transpose(-1, -2) / math.sqrt(q.shape[-1])
        if mask is not None:
            s = s + mask
        a = torch.softmax(s, -1) @ v
        b, h, n, hd = a.shape
        return a.transpose(1, 2).reshape(b, n, h * hd)

    def ffn(self, x, l):
        h = self.lin(self.ln(x, l + "ffn_norm"), l + "ffn_up")
        h = torch.nn.functional.gelu(h) if self.gelu else torch.relu(h)
        return self.lin(h, l + "ffn_down") + x

    def encode(self, sources, beam):
        n, L = len(sources), max(len(s) for s in sources)
        tok = torch.full((n, L), 1, dtype=torch.long)
        pos = torch.full((n, L), self.pi, dtype=torch.long)
        mask = torch.zeros(n, 1, 1, L)
        for i, s in enumerate(sources):
            tok[i, :len(s)] = torch.tensor(s)
            pos[i, :len(s)] = torch.arange(len(s)) + self.pi + 1
            mask[i, :, :, len(s):] = -math.inf
        x = self.emb_enc[tok] * self.scale + self.pos[pos]
        for i in range(self.ne):
            l = "enc.%d." % i
            h = self.ln(x, l + "attn_norm")
            q, k, v = (self.heads(self.lin(h, l + "attn_" + c), self.eh) for c in "qkv")
            x = self.lin(self.attend(q, k, v, mask), l + "attn_o") + x
            x = self.ffn(x, l)
        x = self.ln(x, "enc.out_norm")
        self.cross = []
        for i in range(self.nd):
            l = "dec.%d.cross_" % i
            k = self.cached(self.heads(self.lin(x, l + "k"), self.dh)).repeat_interleave(beam, 0)
            v = self.cached(self.heads(self.lin(x, l + "v"), self.dh)).repeat_interleave(beam, 0)
            self.cross.append((k, v))
        self.cmask = mask.repeat_interleave(beam, 0)
        self.cache = [None] * self.nd

    def step(self, tokens, p):
        x = (self.emb_dec[tokens] * self.scale + self.pos[self.pi + p + 1])[:, None, :]
        for i in range(self.nd):
            l = "dec.%d." % i
            h = self.ln(x, l + "attn_norm")
            q, k, v = (self.heads(self.lin(h, l + "attn_" + c), self.dh) for c in "qkv")
            k, v = self.cached(k), self.cached(v)
            if self.cache[i] is not None:
                k = torch.cat([self.cache[i][0], k], 2)
                v = torch.cat([self.cache[i][1], v], 2)
            self.cache[i] = (k, v)
            x = self.lin(self.attend(q, k, v, None), l + "attn_o") + x
            h = self.ln(x, l + "cross_norm")
            ck, cv = self.cross[i]
            x = self.lin(self.attend(self.heads(self.lin(h, l + "cross_q"), self.dh), ck, cv, self.cmask), l + "cross_o") + x
            x = self.ffn(x, l)
        h = self.ln(x[:, 0], "dec.out_norm")
        if self.out_q8:
            h = quantise_blocks(h)
        logits = h @ self.out.T
        return torch.log_softmax(logits, -1)

    def reorder(self, parents):
        idx = torch.tensor(parents)
        self.cache = [(k[idx], v[idx]) for k, v in self.cache]


def search(m, sources, limits, B, start, eos, pad):
    """The engine's beam search (beam >= 2), step for step."""
    n = len(sources)
    M = max(1, max(limits))
    m.encode(sources, B)
    H = n * B
    k = min(2 * B, m.out.shape[0])
    inputs = [start] * H
    lists = [[] for _ in range(H)]
    scores = [0.0 if j % B == 0 else -1e9 for j in range(H)]
    finished = [[] for _ in range(n)]
    done = [limits[s] <= 0 for s in range(n)]
    i = 0
    while i < M and not all(done):
        lp = m.step(torch.tensor(inputs), i)
        vals, ids = torch.topk(lp, k, -1)
        vals, ids = vals.tolist(), ids.tolist()
        i += 1
        norm = float(i) ** 1.0
        ns, nl, ni, par = [0.0] * H, [None] * H, [0] * H, [0] * H
        for s in range(n):
            b = s * B
            if done[s]:
                for j in range(B):
                    par[b + j], ni[b + j], ns[b + j], nl[b + j] = b + j, pad, scores[b + j], lists[b + j]
                continue
            cands = [(scores[b + j] + vals[b + j][c], b + j, ids[b + j][c]) for j in range(B) for c in range(k)]
            cands.sort(key=lambda c: -c[0])
            cands = cands[:2 * B]
            cur = len(lists[b]) + 1
            filled = 0
            for r, (sc, p, t) in enumerate(cands):
                if t == eos or cur >= limits[s]:
                    if r < B and sc > -5e8:
                        finished[s].append((sc / norm, lists[p] + ([] if t == eos else [t])))
                    continue
                if filled < B:
                    j = b + filled
                    par[j], ni[j], ns[j], nl[j] = p, t, sc, lists[p] + [t]
                    filled += 1
            for j in range(b + filled, b + B):
                par[j], ni[j], ns[j], nl[j] = b, pad, -1e9, lists[j]
            finished[s].sort(key=lambda f: -f[0])
            finished[s] = finished[s][:B]
            if cur >= limits[s] or (len(finished[s]) == B and finished[s][-1][0] >= ns[b] / norm):
                done[s] = True
        scores, lists, inputs = ns, nl, ni
        if par != list(range(H)):
            m.reorder(par)
    return [finished[s][0][1] if finished[s] else lists[s * B] for s in range(n)]


def main():
    model_path, sources_path, threads, out_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    peer, _ = mt_torch_peer.configure_torch(torch, threads)
    with open(sources_path) as f:
        job = json.load(f)
    m = Model(model_path)
    # The engine's caches are half precision for any model not in f32 and
    # wherever it takes the fused attention path: the job says which.
    m.half_cache = job.get("half_cache", m.half_cache)
    with torch.inference_mode():
        results = []
        start = time.perf_counter()
        srcs, lims, batch = job["sources"], job["limits"], job["batch"]
        for at in range(0, len(srcs), batch):
            results += search(m, srcs[at:at + batch], lims[at:at + batch], job["beam"], job["start"], job["eos"], job["pad"])
        seconds = time.perf_counter() - start
        lat = []
        for _ in range(5):
            t0 = time.perf_counter()
            search(m, [job["latency_source"]], [job["latency_limit"]], job["beam"], job["start"], job["eos"], job["pad"])
            lat.append((time.perf_counter() - t0) * 1000)
    with open(out_path, "w") as f:
        json.dump(results, f)
    print(json.dumps({"tokens": sum(len(r) for r in results), "seconds": seconds,
                      "latency_ms": statistics.median(lat),
                      "peak_rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                      "torch": torch.__version__, "threads": torch.get_num_threads(),
                      "peer": mt_torch_peer.describe(peer)}))


if __name__ == "__main__":
    main()
