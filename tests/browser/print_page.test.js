// Drives the print page in a headless browser: the same checks in each, through
// puppeteer-core; browsers/*.js hold what differs in launching each. Run by
// run_print_page_test.sh inside the test's namespaces; PAGE_URL, DEVICE_ID (the label text),
// PAYLOAD (the code's), ARTIFACT_DIR and PROFILE_DIR come from there.
//   node print_page.test.js BROWSER PHASE     BROWSER: chromium or firefox
// PHASE:
//   offline    the page without network: facts, red status, no printing from the button;
//              the print routine's frame, printed on a 50 x 30 mm label
//   online     the ping target answers: printing copies the label alone, and the frame
//              printed on A4 and on a 62 x 29 mm label decodes at 203 dpi
//   no-browser-detection
//              the page's script is jQuery 1.12 (no $.browser, served from
//              JQUERY_WITHOUT_BROWSER in place of the service's): printing fails before it
//              opens a frame
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { dpi, papers, openPrinter, readPrint, dotsToMm } = require('./printed_label.js');

const browsers = { chromium: './browsers/chromium.js', firefox: './browsers/firefox.js' };
const [browserName, phase] = process.argv.slice(2);
const pageUrl = process.env.PAGE_URL;
const deviceId = process.env.DEVICE_ID;
const payload = process.env.PAYLOAD;
const artifactDir = process.env.ARTIFACT_DIR;
const profileDir = process.env.PROFILE_DIR;
const jqueryUrl = process.env.JQUERY_URL;
const jqueryWithoutBrowser = process.env.JQUERY_WITHOUT_BROWSER;

const viewport = { width: 800, height: 900 };

let passed = 0;
let failed = 0;
async function check(name, body) {
    try {
        await body();
        passed += 1;
        console.log(`ok - ${browserName} ${phase}: ${name}`);
    } catch (error) {
        failed += 1;
        console.log(`not ok - ${browserName} ${phase}: ${name}\n` +
            `  ${String(error.stack || error).replace(/\n/g, '\n  ')}`);
    }
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Records, in the page, when the button is pressed and each call of a frame's print().
function recordPrinting() {
    window.__clickAt = null;
    window.__printCalls = [];
    document.addEventListener('click', () => { window.__clickAt = performance.now(); }, true);
    new MutationObserver((mutations) => {
        for (const mutation of mutations) {
            for (const node of mutation.addedNodes) {
                if (node.tagName !== 'IFRAME') continue;
                const frameWindow = node.contentWindow;
                frameWindow.print = () => {
                    window.__printCalls.push({ at: performance.now(), frame: node });
                };
            }
        }
    }).observe(document, { childList: true, subtree: true });
}

// Saves a picture of the page's content (the label, the facts and the button, with a margin
// around them; not the empty rest of the window) at the given scale: for a smaller picture
// the window's pixels are made smaller than the page's, which leaves the layout as it is.
async function shoot(page, name, scale) {
    const box = await page.evaluate(() => {
        // What shows: every text and every image and button (blocks span the whole width).
        const rects = [...document.body.querySelectorAll('img, button')]
            .map((e) => e.getBoundingClientRect());
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            if (!node.textContent.trim()) continue;
            const range = document.createRange();
            range.selectNodeContents(node);
            rects.push(range.getBoundingClientRect());
        }
        rects.splice(0, rects.length, ...rects.filter((r) => r.width > 0 && r.height > 0));
        const margin = 24;
        const top = Math.max(0, Math.min(...rects.map((r) => r.top)) - margin);
        const bottom = Math.max(...rects.map((r) => r.bottom)) + margin;
        const left = Math.max(0, Math.min(...rects.map((r) => r.left)) - 4 * margin);
        const right = Math.min(document.documentElement.clientWidth,
            Math.max(...rects.map((r) => r.right)) + 4 * margin);
        return { x: left, y: top, width: right - left, height: bottom - top };
    });
    if (scale !== 1) await page.setViewport({ ...viewport, deviceScaleFactor: scale });
    await page.screenshot({ path: path.join(artifactDir, name), clip: box });
    if (scale !== 1) await page.setViewport(viewport);
}

async function checkFacts(page) {
    await check('the five fact lines show, each a label and a value', async () => {
        const lines = await page.$$eval('p', (ps) => ps.map((p) => p.innerText));
        const labels = ['MAC地址: ', 'IP地址: ', '网络状态: ', '内存大小: ', '磁盘大小: '];
        assert.equal(lines.length, labels.length, JSON.stringify(lines));
        labels.forEach((label, i) => {
            assert.ok(lines[i].startsWith(label), lines[i]);
            assert.ok(lines[i].length > label.length, `no value after ${label}`);
        });
        assert.match(lines[3], /^内存大小: \d+\.\d GB$/);
        assert.match(lines[4], /^磁盘大小: \d+\.\d GB$/);
    });
    await check('the label shows the QR image and the label text at screen size', async () => {
        const label = await page.evaluate(() => {
            const img = document.querySelector('#sd #ddd .img img');
            const text = document.querySelector('#sd #ddd .t');
            return {
                src: img.getAttribute('src').slice(0, 22),
                loaded: img.complete && img.naturalWidth,
                naturalHeight: img.naturalHeight,
                height: getComputedStyle(img).height,
                text: text.innerText,
                fontSize: getComputedStyle(text).fontSize,
            };
        });
        assert.equal(label.src, 'data:image/png;base64,');
        assert.equal(label.loaded, 300);
        assert.equal(label.naturalHeight, 300);
        assert.equal(label.height, '200px');
        assert.equal(label.text, deviceId);
        assert.equal(label.fontSize, '14px');
    });
    await check('jQuery came from the service and the print routine is defined', async () => {
        const state = await page.evaluate(() => ({
            jquery: window.jQuery && jQuery.fn.jquery,
            hasBrowser: typeof jQuery.browser === 'object',
            jqprint: typeof jQuery.fn.jqprint,
            outer: typeof jQuery.fn.outer,
            defaults: jQuery.fn.jqprint.defaults,
            printIsOurs: window.print.toString().includes('jqprint'),
        }));
        assert.equal(state.jquery, '1.8.3');
        assert.ok(state.hasBrowser);
        assert.equal(state.jqprint, 'function');
        assert.equal(state.outer, 'function');
        assert.deepEqual(state.defaults,
            { debug: false, importCSS: true, printContainer: true, operaSupport: true });
        assert.ok(state.printIsOurs);
    });
}

async function runOffline(page, browser) {
    await checkFacts(page);
    await check('not connected shows as the word in red, never as markup', async () => {
        const status = await page.evaluate(() => {
            const line = document.querySelectorAll('p')[2];
            const font = line.querySelector('font');
            return {
                text: line.innerText,
                color: font && getComputedStyle(font).color,
                bodyText: document.body.innerText,
            };
        });
        assert.equal(status.text, '网络状态: 未连接');
        assert.equal(status.color, 'rgb(255, 0, 0)');
        assert.ok(!status.bodyText.includes('<font'));
        assert.ok(!status.bodyText.includes('color:red'));
    });
    await check('the only button is disabled and cannot print', async () => {
        const buttons = await page.$$eval('button', (bs) => bs.map((b) => ({
            text: b.innerText, disabled: b.disabled, onclick: b.getAttribute('onclick'),
            cursor: getComputedStyle(b).cursor, background: getComputedStyle(b).backgroundColor,
        })));
        assert.deepEqual(buttons, [{
            text: '无法打印（无网络连接）', disabled: true, onclick: null,
            cursor: 'not-allowed', background: 'rgb(204, 204, 204)',
        }]);
        await page.click('button');
        await sleep(1300);
        assert.equal(await page.evaluate(() => document.querySelectorAll('iframe').length), 0);
        assert.equal(await page.evaluate(() => window.__printCalls.length), 0);
    });
    await shoot(page, 'page-disconnected.png', 0.7);
    await check('with Opera support off, jQuery 1.8.3 prints the label through a frame',
        async () => {
            const error = await page.evaluate(() => {
                try {
                    jQuery('#sd').jqprint({ operaSupport: false });
                    return null;
                } catch (e) {
                    return String(e);
                }
            });
            assert.equal(error, null);
            await page.waitForFunction(() => window.__printCalls.length > 0, { timeout: 5000 });
            assert.equal(await page.evaluate(() => document.querySelectorAll('iframe').length), 1);
        });
    // That frame holds the label as the button would print it (off-line the button cannot):
    // the routine takes the same way on every browser but Opera.
    const printer = await openPrinter(browserName, browser);
    try {
        await checkLongLabel(printer, page);
    } finally {
        await printer.close();
    }
}

// Under a jQuery without browser detection the routine fails at choosing where the copy goes,
// even with Opera support off, so neither a frame nor a window is ever opened.
async function runWithoutBrowserDetection(page) {
    await check('the page runs jQuery 1.12, which has no $.browser, and defines jqprint',
        async () => {
            const state = await page.evaluate(() => ({
                jquery: window.jQuery && jQuery.fn.jquery,
                browser: typeof jQuery.browser,
                jqprint: typeof jQuery.fn.jqprint,
            }));
            assert.deepEqual(state, { jquery: '1.12.4', browser: 'undefined', jqprint: 'function' });
        });
    const attempt = (call) => page.evaluate((source) => {
        window.__opened = 0;
        window.open = () => { window.__opened += 1; return null; };
        let error = null;
        try {
            (0, eval)(source);
        } catch (e) {
            error = e.name;
        }
        return { error, frames: document.querySelectorAll('iframe').length, opened: window.__opened };
    }, call);
    await check('jqprint with Opera support off fails before it opens a frame', async () => {
        assert.deepEqual(await attempt("jQuery('#sd').jqprint({ operaSupport: false })"),
            { error: 'TypeError', frames: 0, opened: 0 });
    });
    await check('print() with Opera support off in the defaults fails the same way', async () => {
        assert.deepEqual(
            await attempt('jQuery.fn.jqprint.defaults.operaSupport = false; print()'),
            { error: 'TypeError', frames: 0, opened: 0 });
    });
    await check('with Opera support on it fails too', async () => {
        assert.deepEqual(await attempt("jQuery('#sd').jqprint({ operaSupport: true })"),
            { error: 'TypeError', frames: 0, opened: 0 });
    });
    await check('nothing is printed afterwards', async () => {
        await sleep(1300);
        assert.equal(await page.evaluate(() => window.__printCalls.length), 0);
        assert.equal(await page.evaluate(() => document.querySelectorAll('iframe').length), 0);
    });
}

// 90 CSS px, at 96 px to the inch: the code's side on paper.
const codeSideMm = (90 / 96) * 25.4;

// What one print of the label frame gives, read back at 203 dpi (see printed_label.js).
async function printLabel(printer, page, paper, name) {
    const frame = await (await page.$('iframe')).contentFrame();
    return readPrint(await printer.print(frame, paper), artifactDir, name);
}

// On A4 and on a label of its own size the label comes out whole on one page: the code at its
// 90 px, centred, decoding to the payload at a label printer's resolution, the label text
// under it, and nothing else of the page.
async function checkPrintedLabel(printer, page, paper, name) {
    await check(`printed on ${paper.name}, one page holds the code alone with the label ` +
        `text under it, and it decodes at ${dpi} dpi`, async () => {
        const print = await printLabel(printer, page, paper, name);
        assert.equal(print.pageCount, 1, `${print.pageCount} pages`);
        // Both browsers round the page up to a whole point or pixel.
        const [width, height] = print.pageMm;
        assert.ok(width - paper.widthMm >= 0 && width - paper.widthMm <= 0.5 &&
            height - paper.heightMm >= 0 && height - paper.heightMm <= 0.5,
            `page ${width} x ${height} mm`);
        const [{ decoded, text, code, inkOutsideCodeAndText, render, widthDots }] = print.pages;
        assert.equal(decoded, payload, `${render} decodes to ${decoded}`);
        assert.equal(text, deviceId);
        assert.ok(code, `${render} is blank`);
        // pdftoppm widens an image to whole dots at each edge: up to 2 dots (0.25 mm) more.
        const side = [dotsToMm(code.width), dotsToMm(code.height)];
        const shown = side.map((mm) => mm.toFixed(2)).join(' x ');
        for (const mm of side) {
            assert.ok(Math.abs(mm - codeSideMm) <= dotsToMm(2),
                `code ${shown} mm, not ${codeSideMm.toFixed(2)}`);
        }
        const [leftMm, rightMm] = [code.box.left, widthDots - 1 - code.box.right].map(dotsToMm);
        assert.ok(Math.abs(leftMm - rightMm) <= dotsToMm(3),
            `code ${leftMm.toFixed(2)} mm from the left edge, ${rightMm.toFixed(2)} from the right`);
        assert.ok(code.inkBottom > code.box.bottom, 'no label text under the code');
        assert.equal(inkOutsideCodeAndText, 0, `${render}: ink beside the code and its text`);
    });
}

// A label text as long as "LBL-VM-" and 40 characters on a 50 x 30 mm label: what each
// browser makes of it today, written down so that a change shows. The frame's body keeps the
// browser's 8 px margin, which leaves 45.8 mm of the label's width: the text breaks after its
// last hyphen and its second line falls onto a second label. Chromium moves the whole text
// there, Firefox only the second line; the code on the first label decodes in both.
function longLabelOn50x30(text) {
    const cut = text.lastIndexOf('-') + 1;
    const lines = [text.slice(0, cut), text.slice(cut)];
    return {
        chromium: { pages: 2, decodes: [true, false], text: ['', lines.join(' ')] },
        firefox: { pages: 2, decodes: [true, false], text: lines },
    }[browserName];
}

async function checkLongLabel(printer, page) {
    await check('printed on a 50 x 30 mm label, a long label text comes out as it does today',
        async () => {
            const print = await printLabel(printer, page, papers.label50x30, '50x30-long');
            const outcome = {
                pages: print.pageCount,
                decodes: print.pages.map((p) => p.decoded === payload),
                text: print.pages.map((p) => p.text),
            };
            assert.deepEqual(outcome, longLabelOn50x30(deviceId));
        });
}

async function runOnline(page, browser) {
    await checkFacts(page);
    await check('connected shows and the enabled button offers printing', async () => {
        const state = await page.evaluate(() => ({
            status: document.querySelectorAll('p')[2].innerText,
            mac: document.querySelectorAll('p')[0].innerText,
            ip: document.querySelectorAll('p')[1].innerText,
            buttons: [...document.querySelectorAll('button')].map((b) => ({
                text: b.innerText, disabled: b.disabled,
            })),
        }));
        assert.equal(state.status, '网络状态: 已连接');
        assert.match(state.mac, /^MAC地址: [0-9a-f]{2}(:[0-9a-f]{2}){5}$/);
        assert.match(state.ip, /^IP地址: \d+\.\d+\.\d+\.\d+$/);
        assert.deepEqual(state.buttons, [{ text: '打印二维码', disabled: false }]);
    });
    // The README's picture: the page as a person first sees it on a working device.
    await shoot(page, 'page.png', 1);

    await check('the button copies the label alone into a hidden frame and prints it ~1 s later',
        async () => {
            await page.click('button');
            await page.waitForFunction(() => window.__printCalls.length > 0, { timeout: 5000 });
            await sleep(300);  // a second call would show up here
            const result = await page.evaluate(() => {
                const frames = [...document.querySelectorAll('iframe')];
                const frame = frames[0];
                const doc = frame.contentDocument;
                const win = frame.contentWindow;
                const img = doc.querySelector('#ddd .img img');
                const text = doc.querySelector('#ddd .t');
                return {
                    frameCount: frames.length,
                    calls: window.__printCalls.length,
                    calledOnFrame: window.__printCalls[0].frame === frame,
                    delay: window.__printCalls[0].at - window.__clickAt,
                    frameStyle: {
                        position: frame.style.position, left: frame.style.left,
                        top: frame.style.top, width: frame.style.width,
                        height: frame.style.height,
                    },
                    parentIsBody: frame.parentNode === document.body,
                    topLevel: [...doc.body.children].map((e) => e.id || e.tagName),
                    imgSrcOk: img && img.getAttribute('src') ===
                        document.querySelector('#ddd .img img').getAttribute('src'),
                    imgHeight: img && win.getComputedStyle(img).height,
                    text: text && text.textContent,
                    fontSize: text && win.getComputedStyle(text).fontSize,
                    marginTop: text && win.getComputedStyle(text).marginTop,
                    paragraphs: doc.querySelectorAll('p').length,
                    buttons: doc.querySelectorAll('button').length,
                    styles: doc.querySelectorAll('style').length,
                    links: doc.querySelectorAll('link').length,
                    frameText: doc.body.innerText,
                };
            });
            assert.equal(result.frameCount, 1);
            assert.equal(result.calls, 1);
            assert.ok(result.calledOnFrame);
            assert.ok(result.delay >= 800 && result.delay <= 2500, `print after ${result.delay} ms`);
            assert.deepEqual(result.frameStyle, {
                position: 'absolute', left: '-600px', top: '-600px', width: '0px', height: '0px',
            });
            assert.ok(result.parentIsBody);
            assert.deepEqual(result.topLevel, ['sd']);
            assert.ok(result.imgSrcOk);
            assert.equal(result.imgHeight, '90px');
            assert.equal(result.text, deviceId);
            assert.equal(result.fontSize, '6px');
            assert.equal(result.marginTop, '4px');
            assert.equal(result.paragraphs, 0);
            assert.equal(result.buttons, 0);
            assert.equal(result.styles, 1);  // the label's own rules only
            assert.equal(result.links, 0);
            assert.ok(!result.frameText.includes('MAC地址'));
        });

    const printer = await openPrinter(browserName, browser);
    try {
        await checkPrintedLabel(printer, page, papers.a4, 'a4');
        await checkPrintedLabel(printer, page, papers.label62x29, '62x29');
        // What the README and the manual page warn of: the margins leave a small label less
        // room than the code, which the browser cuts into slices, one a label, so the first
        // label holds no code that scans (Chromium leaves it blank).
        await check(`printed on a ${papers.label62x29WithMargins.name}, the first label ` +
            'holds no code that decodes', async () => {
            const print = await printLabel(printer, page, papers.label62x29WithMargins,
                '62x29-margins');
            assert.equal(print.pageCount, 1);
            assert.equal(print.pages[0].decoded, null);
            if (print.pages[0].code) {
                assert.ok(print.pages[0].code.height < print.pages[0].code.width,
                    'a whole code on the first label');
            }
        });
    } finally {
        await printer.close();
    }
}

async function main() {
    assert.ok(Object.hasOwn(browsers, browserName), 'browser: chromium or firefox');
    assert.ok(['offline', 'online', 'no-browser-detection'].includes(phase),
        'phase: offline, online or no-browser-detection');
    const driver = require(browsers[browserName]);
    const browser = await puppeteer.launch({
        ...driver.options,
        executablePath: driver.executable,
        headless: true,
        userDataDir: profileDir,
        defaultViewport: viewport,
    });
    try {
        const page = (await browser.pages())[0] || await browser.newPage();
        // Firefox's first tab keeps its own window size; the launch's default applies to
        // pages opened later.
        await page.setViewport(viewport);
        // Only the service in this namespace may be asked for anything.
        await page.setRequestInterception(true);
        page.on('request', (request) => {
            const url = request.url();
            if (phase === 'no-browser-detection' && url === jqueryUrl) {
                return request.respond({
                    status: 200,
                    contentType: 'application/javascript',
                    body: fs.readFileSync(jqueryWithoutBrowser),
                });
            }
            if (url.startsWith(pageUrl) || url.startsWith('data:')) return request.continue();
            console.log(`blocked request: ${url}`);
            return request.abort();
        });
        await page.evaluateOnNewDocument(recordPrinting);
        const response = await page.goto(pageUrl, { waitUntil: 'load' });
        await check('the page answers 200 as text/html', async () => {
            assert.equal(response.status(), 200);
            assert.equal(response.headers()['content-type'], 'text/html');
        });
        if (phase === 'offline') await runOffline(page, browser);
        else if (phase === 'online') await runOnline(page, browser);
        else await runWithoutBrowserDetection(page);
    } finally {
        await browser.close();
    }
    console.log(`${browserName} ${phase}: ${passed} passed, ${failed} failed`);
    process.exitCode = failed === 0 ? 0 : 1;
}

fs.mkdirSync(artifactDir, { recursive: true });
main().catch((error) => {
    console.error(`${browserName} ${phase}:`, error);
    process.exitCode = 1;
});
