#!/usr/bin/env python3
"""Builds the user manual: every Markdown page of this folder becomes an
HTML page of the output folder, wrapped in the manual's frame (title,
contents link, previous and next page) and sharing style.css.

    build-manual.py SOURCE_DIR OUTPUT_DIR

Links between pages are written to the .md files in the sources, so that
the sources read well on their own; in the HTML they point to the .html
pages. Pictures are the screenshots of ../images/ (docs/images/), named as
"../images/NAME.png" in the sources; the pictures the pages show are
copied into images/ of the output folder, where the HTML points. The order of the pages (for "previous" and "next") is the order in
which the contents of index.md link them. Needs Debian's python3-markdown.
"""
import html
import os
import re
import shutil
import sys

import markdown
from markdown.extensions import Extension
from markdown.treeprocessors import Treeprocessor

MANUAL_TITLE = "Halcyra User Manual"
STYLESHEET = "style.css"
# A relative link to a page of the manual, with an optional anchor.
PAGE_LINK = re.compile(r"^([A-Za-z0-9_-]+)\.md(#.*)?$")
# A picture of the screenshots' folder beside the manual's sources.
IMAGE_LINK = re.compile(r"^\.\./images/([A-Za-z0-9_-]+\.(?:png|jpg|svg))$")
IMAGES = "images"


class PageLinks(Treeprocessor):
    """Points links to other pages' Markdown sources at their HTML pages."""

    def run(self, root):
        for link in root.iter("a"):
            match = PAGE_LINK.match(link.get("href", ""))
            if match:
                link.set("href", match.group(1) + ".html" + (match.group(2) or ""))


class PageImages(Treeprocessor):
    """Points pictures of ../images/ at the output's images/ and notes
    their names in `used`."""

    def __init__(self, md, used):
        super().__init__(md)
        self.used = used

    def run(self, root):
        for image in root.iter("img"):
            match = IMAGE_LINK.match(image.get("src", ""))
            if match:
                image.set("src", f"{IMAGES}/{match.group(1)}")
                self.used.add(match.group(1))


class PageLinksExtension(Extension):
    def __init__(self, used_images, **kwargs):
        super().__init__(**kwargs)
        self.used_images = used_images

    def extendMarkdown(self, md):
        md.treeprocessors.register(PageLinks(md), "halcyra_page_links", 5)
        md.treeprocessors.register(PageImages(md, self.used_images), "halcyra_page_images", 4)


def copy_images(source_dir, output_dir, used):
    """Copies the pictures the pages show into images/ of the output (one
    missing from the sources is left out: the link check names it) and
    removes those no page shows any longer."""
    into = os.path.join(output_dir, IMAGES)
    if os.path.isdir(into):
        for old in os.listdir(into):
            if old not in used:
                os.remove(os.path.join(into, old))
    if not used:
        if os.path.isdir(into):
            os.rmdir(into)
        return
    os.makedirs(into, exist_ok=True)
    for name in sorted(used):
        source = os.path.join(source_dir, "..", IMAGES, name)
        if os.path.isfile(source):
            shutil.copyfile(source, os.path.join(into, name))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def page_title(source, name):
    for line in source.splitlines():
        if line.startswith("# "):
            # A heading's own {#id} is not part of its title.
            return re.sub(r"\s*\{[^}]*\}\s*$", "", line[2:]).strip()
    sys.exit(f"build-manual: {name}.md has no title (a first-level heading)")


def page_order(index_source, names):
    """The pages in the order the contents of index.md (its section
    "Contents", else all of it) links them, then any others by name."""
    contents = re.search(r"^## Contents.*?$(.*?)(?=^## |\Z)", index_source, re.M | re.S)
    order = ["index"]
    for match in re.finditer(r"\]\(([A-Za-z0-9_-]+)\.md(?:#[^)]*)?\)",
                             contents.group(1) if contents else index_source):
        name = match.group(1)
        if name in names and name not in order:
            order.append(name)
    return order + sorted(n for n in names if n not in order)


def frame(title, body, previous, following, titles):
    def link(name, rel):
        if not name:
            return ""
        label = {"prev": "Previous", "next": "Next"}[rel]
        return (f'<a rel="{rel}" href="{name}.html">{label}: '
                f"{html.escape(titles[name])}</a>")

    heading = MANUAL_TITLE if title == MANUAL_TITLE else f"{title} - {MANUAL_TITLE}"
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{html.escape(heading)}</title>
<link rel="stylesheet" href="{STYLESHEET}">
</head>
<body>
<header class="manual-header"><a href="index.html">{MANUAL_TITLE}</a></header>
<main>
{body}
</main>
<nav class="manual-pager">{link(previous, "prev")}<a href="index.html">Contents</a>{link(following, "next")}</nav>
</body>
</html>
"""


def build(source_dir, output_dir):
    names = sorted(f[:-3] for f in os.listdir(source_dir) if f.endswith(".md"))
    if "index" not in names:
        sys.exit("build-manual: there is no index.md")
    sources = {n: read(os.path.join(source_dir, n + ".md")) for n in names}
    titles = {n: page_title(sources[n], n) for n in names}
    order = page_order(sources["index"], names)
    os.makedirs(output_dir, exist_ok=True)
    # A page whose source is gone goes too.
    for old in os.listdir(output_dir):
        if old.endswith(".html") and old[:-5] not in names:
            os.remove(os.path.join(output_dir, old))
    used_images = set()
    for i, name in enumerate(order):
        converter = markdown.Markdown(
            extensions=["extra", "toc", "sane_lists", PageLinksExtension(used_images)],
            extension_configs={"toc": {"permalink": False}},
            output_format="html")
        body = converter.convert(sources[name])
        previous = order[i - 1] if i > 0 else None
        following = order[i + 1] if i + 1 < len(order) else None
        page = frame(titles[name], body, previous, following, titles)
        with open(os.path.join(output_dir, name + ".html"), "w", encoding="utf-8") as f:
            f.write(page)
    shutil.copyfile(os.path.join(source_dir, STYLESHEET), os.path.join(output_dir, STYLESHEET))
    copy_images(source_dir, output_dir, used_images)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: build-manual.py SOURCE_DIR OUTPUT_DIR")
    build(sys.argv[1], sys.argv[2])
