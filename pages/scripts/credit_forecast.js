// Chart actions of the credit forecast page: every drawn chart can be saved as SVG, PNG,
// JPG or BMP and copied to the clipboard as PNG (button, or Ctrl+C / Cmd+C while the
// chart has the keyboard focus). Browsers offer no BMP encoder, so that file is built here.
(function () {
  'use strict';
  var SVG_NS = 'http://www.w3.org/2000/svg';
  // 1600 wide keeps the drawing's 1080 × 390 proportions: 1600 × 390 ÷ 1080, rounded.
  var RASTER_WIDTH = 1600;
  var RASTER_HEIGHT = 578;
  var JPEG_QUALITY = 0.94;
  var COPY_FAILED = 'Die Grafik konnte nicht in die Zwischenablage kopiert werden.';
  var SAVE_FAILED = 'Die Grafik konnte nicht gespeichert werden.';

  // The page's style does not travel with the file, so the text style goes inside it.
  function chartMarkup(svg) {
    var clone = svg.cloneNode(true);
    clone.setAttribute('xmlns', SVG_NS);
    clone.setAttribute('width', '1080');
    clone.setAttribute('height', '390');
    var style = document.createElementNS(SVG_NS, 'style');
    style.textContent = 'text { font: 13px "Segoe UI", Arial, sans-serif; fill: #26322f; }';
    clone.insertBefore(style, clone.firstChild);
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + new XMLSerializer().serializeToString(clone);
  }

  function drawCanvas(svg) {
    return new Promise(function (resolve, reject) {
      var image = new Image();
      image.onload = function () {
        var canvas = document.createElement('canvas');
        canvas.width = RASTER_WIDTH;
        canvas.height = RASTER_HEIGHT;
        var context = canvas.getContext('2d');
        context.fillStyle = '#ffffff';
        context.fillRect(0, 0, RASTER_WIDTH, RASTER_HEIGHT);
        context.drawImage(image, 0, 0, RASTER_WIDTH, RASTER_HEIGHT);
        resolve(canvas);
      };
      image.onerror = function () { reject(new Error(SAVE_FAILED)); };
      image.src = 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(chartMarkup(svg));
    });
  }

  function canvasBlob(canvas, type, quality) {
    return new Promise(function (resolve, reject) {
      canvas.toBlob(function (blob) { if (blob) resolve(blob); else reject(new Error(SAVE_FAILED)); }, type, quality);
    });
  }

  // Uncompressed 24-bit Windows bitmap: 14-byte file header, 40-byte BITMAPINFOHEADER,
  // rows bottom-up as blue, green, red, each padded with zeros to a multiple of 4 bytes.
  function bitmapBlob(canvas) {
    var width = canvas.width;
    var height = canvas.height;
    var pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    var rowSize = Math.ceil(width * 3 / 4) * 4;
    var imageSize = rowSize * height;
    var buffer = new ArrayBuffer(54 + imageSize);
    var view = new DataView(buffer);
    view.setUint8(0, 0x42);
    view.setUint8(1, 0x4d);
    view.setUint32(2, 54 + imageSize, true);
    view.setUint32(6, 0, true);
    view.setUint32(10, 54, true);
    view.setUint32(14, 40, true);
    view.setInt32(18, width, true);
    view.setInt32(22, height, true);
    view.setUint16(26, 1, true);
    view.setUint16(28, 24, true);
    view.setUint32(30, 0, true);
    view.setUint32(34, imageSize, true);
    view.setInt32(38, 2835, true);
    view.setInt32(42, 2835, true);
    view.setUint32(46, 0, true);
    view.setUint32(50, 0, true);
    var bytes = new Uint8Array(buffer);
    for (var y = 0; y < height; y++) {
      var source = (height - 1 - y) * width * 4;
      var target = 54 + y * rowSize;
      for (var x = 0; x < width; x++) {
        bytes[target] = pixels[source + 2];
        bytes[target + 1] = pixels[source + 1];
        bytes[target + 2] = pixels[source];
        target += 3;
        source += 4;
      }
    }
    return new Blob([buffer], { type: 'image/bmp' });
  }

  function exportChart(svg, format) {
    var name = svg.id + '.' + format;
    if (format === 'svg') {
      QuorviaDownload.saveBlob(name, new Blob([chartMarkup(svg)], { type: 'image/svg+xml;charset=utf-8' }));
      return Promise.resolve();
    }
    return drawCanvas(svg).then(function (canvas) {
      if (format === 'bmp') return bitmapBlob(canvas);
      if (format === 'jpg') return canvasBlob(canvas, 'image/jpeg', JPEG_QUALITY);
      return canvasBlob(canvas, 'image/png');
    }).then(function (blob) { QuorviaDownload.saveBlob(name, blob); }, function () { window.alert(SAVE_FAILED); });
  }

  function copyChart(svg) {
    var clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.write !== 'function' || typeof ClipboardItem === 'undefined') {
      window.alert(COPY_FAILED);
      return Promise.resolve();
    }
    var png = drawCanvas(svg).then(function (canvas) { return canvasBlob(canvas, 'image/png'); });
    var item;
    try {
      item = new ClipboardItem({ 'image/png': png });
    } catch (error) {
      window.alert(COPY_FAILED);
      return Promise.resolve();
    }
    return Promise.resolve().then(function () { return clipboard.write([item]); })
      .catch(function () { window.alert(COPY_FAILED); });
  }

  Array.prototype.forEach.call(document.querySelectorAll('[data-chart-action]'), function (button) {
    button.addEventListener('click', function () {
      var svg = document.getElementById(button.getAttribute('data-chart'));
      if (!svg) return;
      var action = button.getAttribute('data-chart-action');
      if (action === 'copy') copyChart(svg);
      else exportChart(svg, action);
    });
  });
  Array.prototype.forEach.call(document.querySelectorAll('svg[data-credit-chart]'), function (svg) {
    svg.addEventListener('keydown', function (event) {
      if (!(event.ctrlKey || event.metaKey) || event.altKey || String(event.key).toLowerCase() !== 'c') return;
      event.preventDefault();
      copyChart(svg);
    });
  });
}());
