// What the print button puts on paper: the label's print frame printed to PDF by the browser
// itself, then read back as a label printer and a scanner would see it: poppler-utils'
// pdftoppm rasterises each page at a label printer's 203 dpi, zbarimg decodes the code,
// pdfinfo counts the pages and pdftotext gives the text and where it lies.
'use strict';

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// A thermal label printer's resolution: 8 dots a millimetre.
const dpi = 203;
const mmPerInch = 25.4;

// Paper as the print dialog offers it. Margins are the browser's own (1 cm in both
// protocols) unless `noMargins`. `firstPageOnly` prints page 1 alone (Firefox takes most of a
// second for each further page).
const papers = {
    a4: { name: 'A4', widthMm: 210, heightMm: 297 },
    label62x29: { name: '62 x 29 mm label', widthMm: 62, heightMm: 29, noMargins: true },
    label62x29WithMargins: {
        name: "62 x 29 mm label with the browser's margins", widthMm: 62, heightMm: 29,
        firstPageOnly: true,
    },
    label50x30: { name: '50 x 30 mm label', widthMm: 50, heightMm: 30, noMargins: true },
};

// Chromium prints only a page's top document over the DevTools protocol, so the frame's
// document is carried, as it is, into a tab of its own and printed there. puppeteer's
// setContent writes it with document.write, as the print routine fills the frame, so the
// tab's document parses alike (no doctype: quirks mode) and lays out alike.
async function chromiumPrinter(browser) {
    const tab = await browser.newPage();
    // Nothing outside the copy may load: it holds no address but its data: image.
    await tab.setRequestInterception(true);
    tab.on('request', (request) => (request.url().startsWith('data:')
        ? request.continue() : request.abort()));
    const session = await tab.createCDPSession();
    return {
        async print(frame, paper) {
            const copy = await frame.evaluate(() => ({
                markup: document.documentElement.outerHTML,
                doctype: document.doctype !== null,
                mode: document.compatMode,
            }));
            if (copy.doctype) throw new Error('the print frame has a doctype the copy would drop');
            await tab.setContent(copy.markup, { waitUntil: 'load' });
            const tabCopy = await tab.evaluate(() => ({
                markup: document.documentElement.outerHTML, mode: document.compatMode,
            }));
            if (tabCopy.mode !== copy.mode || tabCopy.markup !== copy.markup) {
                throw new Error(`the tab's copy differs from the frame (${tabCopy.mode})`);
            }
            const inches = (mm) => mm / mmPerInch;
            const margins = paper.noMargins
                ? { marginTop: 0, marginBottom: 0, marginLeft: 0, marginRight: 0 } : {};
            const { data } = await session.send('Page.printToPDF', {
                paperWidth: inches(paper.widthMm), paperHeight: inches(paper.heightMm),
                ...margins,
                ...(paper.firstPageOnly ? { pageRanges: '1' } : {}),
            });
            return Buffer.from(data, 'base64');
        },
        close: () => tab.close(),
    };
}

// Firefox prints any browsing context over WebDriver BiDi, the frame's own among them; a
// puppeteer frame under BiDi holds its browsing context as `browsingContext`.
function firefoxPrinter() {
    return {
        async print(frame, paper) {
            const cm = (mm) => mm / 10;
            const margin = paper.noMargins
                ? { margin: { top: 0, bottom: 0, left: 0, right: 0 } } : {};
            const data = await frame.browsingContext.print({
                page: { width: cm(paper.widthMm), height: cm(paper.heightMm) },
                ...margin,
                ...(paper.firstPageOnly ? { pageRanges: ['1'] } : {}),
            });
            return Buffer.from(data, 'base64');
        },
        close: async () => {},
    };
}

function openPrinter(browserName, browser) {
    return browserName === 'chromium' ? chromiumPrinter(browser) : firefoxPrinter();
}

function run(command, args) {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// A binary greymap (P5, 8 bits) as pdftoppm -gray writes it.
function readGreymap(file) {
    const bytes = fs.readFileSync(file);
    const header = bytes.toString('latin1', 0, 64).match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
    if (!header) throw new Error(`${file}: not an 8-bit greymap`);
    const [head, width, height] = [header[0], Number(header[1]), Number(header[2])];
    const pixels = bytes.subarray(head.length, head.length + width * height);
    return { width, height, dark: (x, y) => pixels[y * width + x] < 128 };
}

// The code's square and the module size, in dots, from the ink: with no quiet zone the
// image's edges are the symbol's. The first rows of ink are the code's top row, which holds a
// finder pattern at each end (7 dark modules from each edge), so they give its left and right
// edges and the module. The code ends at the first band of light across its width a module
// high: a symbol has none inside (every module row crosses a finder, the timing pattern or
// data that the mask breaks up), and the text under it begins 4 px lower.
function measureCode(map) {
    const darkIn = (y, from, to) => {
        for (let x = from; x <= to; x += 1) if (map.dark(x, y)) return true;
        return false;
    };
    let top = 0;
    while (top < map.height && !darkIn(top, 0, map.width - 1)) top += 1;
    if (top === map.height) return null;
    let left = map.width;
    let right = -1;
    for (let y = top; y < Math.min(top + 3, map.height); y += 1) {
        for (let x = 0; x < map.width; x += 1) {
            if (!map.dark(x, y)) continue;
            left = Math.min(left, x);
            right = Math.max(right, x);
        }
    }
    const row = Math.min(top + 1, map.height - 1);
    let finder = 0;
    while (left + finder <= right && map.dark(left + finder, row)) finder += 1;
    const module = finder / 7;
    const band = Math.max(2, Math.round(module));
    let bottom = top;
    let inkBottom = top;
    for (let y = top, light = 0; y < map.height; y += 1) {
        if (darkIn(y, 0, map.width - 1)) inkBottom = y;
        if (light >= band) continue;
        if (darkIn(y, left, right)) {
            bottom = y;
            light = 0;
        } else {
            light += 1;
        }
    }
    return {
        box: { left, right, top, bottom },
        inkBottom,
        width: right - left + 1,
        height: bottom - top + 1,
        module,
    };
}

// Dark dots outside the given boxes (in dots), each box widened by `slack` dots.
function inkOutside(map, boxes, slack) {
    let count = 0;
    for (let y = 0; y < map.height; y += 1) {
        for (let x = 0; x < map.width; x += 1) {
            if (!map.dark(x, y)) continue;
            const inside = boxes.some((b) => x >= b.left - slack && x <= b.right + slack &&
                y >= b.top - slack && y <= b.bottom + slack);
            if (!inside) count += 1;
        }
    }
    return count;
}

// The words of one page with their boxes, converted from points to dots.
function pageWords(pdf, pageNumber) {
    const html = run('pdftotext', ['-bbox', '-f', String(pageNumber), '-l', String(pageNumber),
        pdf, '-']);
    const scale = dpi / 72;
    const word = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</g;
    return [...html.matchAll(word)]
        .map((m) => ({
            text: m[5],
            box: {
                left: Math.floor(m[1] * scale), top: Math.floor(m[2] * scale),
                right: Math.ceil(m[3] * scale), bottom: Math.ceil(m[4] * scale),
            },
        }));
}

// Everything the checks ask of one printed PDF, page by page. Keeps the PDF and its 203 dpi
// renders (label-NAME.pdf, label-NAME-PAGE.pgm) in `dir`.
function readPrint(pdfBytes, dir, name) {
    const pdf = path.join(dir, `label-${name}.pdf`);
    fs.writeFileSync(pdf, pdfBytes);
    const info = run('pdfinfo', [pdf]);
    const pageCount = Number(info.match(/^Pages:\s+(\d+)/m)[1]);
    const size = info.match(/^Page size:\s+([\d.]+) x ([\d.]+) pts/m);
    // pdftoppm numbers the pages, with leading zeros from 10 pages on.
    const ownRender = new RegExp(`^label-${name}-\\d+\\.pgm$`);
    const renderFiles = () => fs.readdirSync(dir).filter((f) => ownRender.test(f)).sort();
    for (const old of renderFiles()) fs.rmSync(path.join(dir, old));
    run('pdftoppm', ['-r', String(dpi), '-gray', pdf, path.join(dir, `label-${name}`)]);
    const renders = renderFiles();
    if (renders.length !== pageCount) throw new Error(`${pdf}: ${renders.length} renders`);
    const pages = renders.map((file, i) => {
        const render = path.join(dir, file);
        const map = readGreymap(render);
        let decoded = null;
        try {
            decoded = run('zbarimg',
                ['--nodbus', '--raw', '-q', '-Sdisable', '-Sqrcode.enable', render])
                .replace(/\n$/, '');
        } catch (error) {
            if (error.status !== 4) throw error;  // 4: no code found
        }
        const words = pageWords(pdf, i + 1);
        const code = measureCode(map);
        return {
            render,
            widthDots: map.width,
            text: words.map((w) => w.text).join(' '),
            decoded,
            code,
            inkOutsideCodeAndText: code === null ? 0
                : inkOutside(map, [code.box, ...words.map((w) => w.box)], 2),
        };
    });
    return {
        pageCount,
        pageMm: size && [size[1], size[2]].map((pt) => Math.round((pt / 72) * mmPerInch * 10) / 10),
        pages,
    };
}

const dotsToMm = (dots) => (dots / dpi) * mmPerInch;

module.exports = { dpi, papers, openPrinter, readPrint, dotsToMm };
