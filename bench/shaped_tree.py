#!/usr/bin/env python3
"""The files of a benchmark volume of a mixed, nested shape, deterministic by seed.

    bench/shaped_tree.py write ROOT FILES [SEED]      writes the files under ROOT
    bench/shaped_tree.py delete ROOT FILES [SEED]     deletes half of them under ROOT
    bench/shaped_tree.py list FILES [SEED]            prints what `delete` removes:
                                                      "tree PATH" and "file PATH" lines

FILES files in FILES/100 folders nested up to 7 deep, with skewed sizes (a folder's
share of the files falls with its rank as 1/rank, so a few folders hold 1,000 files
and more); file sizes: 46 % of 1 to 600 bytes, 34 % up to 4 KiB, 17 % of 2 to 4
clusters of 4 KiB, 2 % of 5 to 16 clusters, 1 % empty; names 8.3 in upper case, long
ASCII with spaces and several dots, and non-ASCII (Latin, Cyrillic, CJK); content a
short text header and then random bytes. Files are written in shuffled order and a
folder is made when its first file is written, so that file and folder records
interleave. The deletion removes whole folder trees first (about a quarter of the
files) and then single files of the surviving folders, to half of the files.
Names are unique per folder ignoring case, so that FAT takes them too.
"""
import os
import random
import shutil
import sys

MAX_DEPTH = 7


def plan(files, seed):
    rng = random.Random(seed)
    nfolders = max(1, files // 100)
    # Folder 0 is the root; folder f > 0 hangs below an earlier folder of depth < 7.
    parent = [-1]
    depth = [0]
    names = [""]
    latin = ["Café", "Résumé", "Straße", "Año", "Øvelse"]
    cyr = ["Документы", "Отчёт", "Фото", "Письма"]
    cjk = ["写真", "データ", "資料", "문서"]
    for f in range(1, nfolders + 1):
        while True:
            p = rng.randrange(f)
            if depth[p] < MAX_DEPTH:
                break
        parent.append(p)
        depth.append(depth[p] + 1)
        kind = rng.randrange(4)
        if kind == 0:
            names.append(f"DIR{f:05d}")
        elif kind == 1:
            names.append(f"Project files {f}.old.backup")
        elif kind == 2:
            names.append(f"{rng.choice(latin)} {f}")
        else:
            names.append(f"{rng.choice(cyr + cjk)} {f}")
    paths = [""]
    for f in range(1, nfolders + 1):
        paths.append(os.path.join(paths[parent[f]], names[f]))
    # Skewed shares: the folder of rank r (in a shuffled order) gets weight 1/r.
    order = list(range(1, nfolders + 1))
    rng.shuffle(order)
    weights = [0.0] * (nfolders + 1)
    for r, f in enumerate(order, 1):
        weights[f] = 1.0 / r
    folder_ids = list(range(1, nfolders + 1))
    homes = rng.choices(folder_ids, weights=[weights[f] for f in folder_ids], k=files)
    counter = [0] * (nfolders + 1)
    exts8 = ["TXT", "DOC", "JPG", "PDF", "DAT", "XLS", "BMP", "ZIP"]
    extsl = [".txt", ".docx", ".jpg", ".pdf", ".log", ".png", ".html", ".csv", ".zip", ".bin", ""]
    entries = []
    for i in range(files):
        home = homes[i]
        k = counter[home]
        counter[home] += 1
        kind = rng.randrange(10)
        if kind < 4:
            name = f"F{k:06X}.{rng.choice(exts8)}"
        elif kind < 8:
            name = f"Meeting notes {k}.draft.v{rng.randrange(9)}{rng.choice(extsl)}"
        elif kind == 8:
            name = f"{rng.choice(latin + cyr)} {k}{rng.choice(extsl)}"
        else:
            name = f"{rng.choice(cjk)} {k}{rng.choice(extsl)}"
        u = rng.random()
        if u < 0.01:
            size = 0
        elif u < 0.47:
            size = rng.randint(1, 600)
        elif u < 0.81:
            size = rng.randint(601, 4096)
        elif u < 0.98:
            size = rng.randint(4097, 4 * 4096)
        else:
            size = rng.randint(4 * 4096 + 1, 16 * 4096)
        entries.append((home, name, size))
    write_order = list(range(files))
    rng.shuffle(write_order)
    return paths, parent, entries, write_order, rng


def content(seed, i, size):
    r = random.Random(seed * 1_000_003 + i)
    head = f"Kestrova bench file {i} (seed {seed})\r\n".encode()
    return (head + r.randbytes(max(0, size - len(head))))[:size]


def deletions(files, seed):
    paths, parent, entries, _, rng = plan(files, seed)
    nfolders = len(paths) - 1
    children = [[] for _ in paths]
    for f in range(1, nfolders + 1):
        children[parent[f]].append(f)
    in_folder = [[] for _ in paths]
    for i, (home, _, _) in enumerate(entries):
        in_folder[home].append(i)
    gone = [False] * (nfolders + 1)
    deleted = 0
    trees = []
    candidates = list(range(1, nfolders + 1))
    rng.shuffle(candidates)
    for f in candidates:
        if deleted >= files // 4:
            break
        if gone[f]:
            continue
        stack, count, sub = [f], 0, []
        while stack:
            g = stack.pop()
            sub.append(g)
            count += len(in_folder[g])
            stack.extend(children[g])
        if count == 0 or deleted + count > files // 2:
            continue  # never made (no file below it), or too big for the half
        for g in sub:
            gone[g] = True
        trees.append(paths[f])
        deleted += count
    survivors = [i for i, (home, _, _) in enumerate(entries) if not gone[home]]
    rng.shuffle(survivors)
    singles = survivors[:max(0, files // 2 - deleted)]
    return trees, [os.path.join(paths[entries[i][0]], entries[i][1]) for i in sorted(singles)]


def main():
    mode = sys.argv[1]
    if mode == "list":
        files, seed = int(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 1
        trees, singles = deletions(files, seed)
        for t in trees:
            print("tree", t)
        for s in singles:
            print("file", s)
        return
    root, files = sys.argv[2], int(sys.argv[3])
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    if mode == "write":
        paths, _, entries, order, _ = plan(files, seed)
        made = set()
        for i in order:
            home, name, size = entries[i]
            d = os.path.join(root, paths[home])
            if home not in made:
                os.makedirs(d, exist_ok=True)
                made.add(home)
            with open(os.path.join(d, name), "wb") as out:
                out.write(content(seed, i, size))
        print(f"wrote {files} files in {len(made)} folders", file=sys.stderr)
    elif mode == "delete":
        trees, singles = deletions(files, seed)
        for t in trees:
            shutil.rmtree(os.path.join(root, t))
        for s in singles:
            os.unlink(os.path.join(root, s))
        print(f"deleted {len(trees)} folder trees and {len(singles)} single files", file=sys.stderr)
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
