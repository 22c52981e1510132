// Draws the municipality map from the feature collection in #map-data: one area and one label
// per municipality, a side panel with its procedures on click, and the SVG download. Every text
// of the data reaches the page through textContent or attributes, never as markup. Colours are
// set as presentation attributes too, so that the saved drawing looks like the page without
// carrying the page's style rules.
(function () {
  'use strict';

  var SVG_NS = 'http://www.w3.org/2000/svg';
  var LEFT = 30, RIGHT = 870, TOP = 30, BOTTOM = 650;
  // Points that all share one x or one y would otherwise divide by zero.
  var TINY_SPAN = 1e-9;
  var AREA = { fill: '#d7e8e2', stroke: '#2d7065', 'stroke-width': '1.3' };
  var SELECTED = { fill: '#f3cf7a', stroke: '#854f19', 'stroke-width': '2.1' };

  var svg = document.getElementById('municipality-map');
  var panelTitle = document.getElementById('panel-title');
  var panelBody = document.getElementById('panel-body');

  var data = null;
  try {
    data = JSON.parse(document.getElementById('map-data').textContent);
  } catch (error) {
    data = null;
  }
  var features = data && Array.isArray(data.features) ? data.features : [];

  function text(value) {
    if (value === null || value === undefined) return '';
    return String(value);
  }

  function isPair(value) {
    return Array.isArray(value) && value.length === 2 && typeof value[0] === 'number' &&
      typeof value[1] === 'number' && isFinite(value[0]) && isFinite(value[1]);
  }

  // Every pair at any depth, in document order; an explicit stack keeps odd deep nesting from
  // exhausting the call stack.
  function collectPairs(value) {
    var out = [];
    var stack = [value];
    while (stack.length) {
      var item = stack.pop();
      if (!Array.isArray(item)) continue;
      if (isPair(item)) {
        out.push(item);
        continue;
      }
      for (var i = item.length - 1; i >= 0; i--) stack.push(item[i]);
    }
    return out;
  }

  function geometryOf(feature) {
    return feature && typeof feature === 'object' && feature.geometry && typeof feature.geometry === 'object'
      ? feature.geometry : null;
  }

  function propertiesOf(feature) {
    var properties = feature && typeof feature === 'object' ? feature.properties : null;
    return properties && typeof properties === 'object' && !Array.isArray(properties) ? properties : {};
  }

  function ringsOf(geometry) {
    var coordinates = Array.isArray(geometry.coordinates) ? geometry.coordinates : [];
    if (geometry.type === 'Polygon') return coordinates;
    var rings = [];
    coordinates.forEach(function (polygon) {
      if (Array.isArray(polygon)) rings = rings.concat(polygon);
    });
    return rings;
  }

  var drawn = features.map(function (feature) {
    var geometry = geometryOf(feature);
    return { feature: feature, geometry: geometry, pairs: geometry ? collectPairs(geometry.coordinates) : [] };
  });

  var minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
  drawn.forEach(function (entry) {
    entry.pairs.forEach(function (pair) {
      if (pair[0] < minX) minX = pair[0];
      if (pair[0] > maxX) maxX = pair[0];
      if (pair[1] < minY) minY = pair[1];
      if (pair[1] > maxY) maxY = pair[1];
    });
  });
  var spanX = Math.max(maxX - minX, TINY_SPAN);
  var spanY = Math.max(maxY - minY, TINY_SPAN);

  function project(pair) {
    return [LEFT + (pair[0] - minX) * (RIGHT - LEFT) / spanX, BOTTOM - (pair[1] - minY) * (BOTTOM - TOP) / spanY];
  }

  function point(pair) {
    var xy = project(pair);
    return xy[0].toFixed(1) + ',' + xy[1].toFixed(1);
  }

  function pathData(geometry) {
    var parts = [];
    ringsOf(geometry).forEach(function (ring) {
      if (!Array.isArray(ring) || isPair(ring)) return;
      var points = ring.filter(isPair);
      if (!points.length) return;
      parts.push(points.map(function (pair, index) { return (index ? 'L' : 'M') + point(pair); }).join(' ') + ' Z');
    });
    return parts.join(' ');
  }

  function setAttributes(element, attributes) {
    Object.keys(attributes).forEach(function (name) { element.setAttribute(name, attributes[name]); });
  }

  var selected = null;

  function showPanel(properties) {
    var cases = Array.isArray(properties.cases) ? properties.cases : [];
    panelTitle.textContent = text(properties.short_name) + ' · ' + text(properties.case_count) + ' Verfahren';
    panelBody.textContent = '';
    if (!cases.length) {
      var empty = document.createElement('p');
      empty.textContent = 'Für diese Gemeinde ist derzeit keine zugeordnete lokale Verfahrensakte vorhanden.';
      panelBody.appendChild(empty);
      return;
    }
    var list = document.createElement('ul');
    cases.forEach(function (item) {
      item = item && typeof item === 'object' ? item : {};
      var entry = document.createElement('li');
      var label = document.createElement('strong');
      label.textContent = text(item.case_label);
      var meta = document.createElement('div');
      meta.className = 'case-meta';
      meta.textContent = text(item.documents) + ' Dokumente · Bestandsabdeckung ' + text(item.completeness) +
        ' · Bewertung ' + text(item.evaluation_status);
      var tip = [item.evaluation_summary, item.evaluation_development, item.evaluation_issues]
        .map(text).filter(function (value) { return value !== ''; });
      if (tip.length) meta.title = tip.join('\n');
      entry.appendChild(label);
      entry.appendChild(meta);
      list.appendChild(entry);
    });
    panelBody.appendChild(list);
  }

  function select(area, properties) {
    if (selected) {
      selected.classList.remove('selected');
      setAttributes(selected, AREA);
    }
    selected = area;
    area.classList.add('selected');
    setAttributes(area, SELECTED);
    showPanel(properties);
  }

  drawn.forEach(function (entry) {
    if (!entry.pairs.length) return;
    var properties = propertiesOf(entry.feature);
    var name = text(properties.short_name);
    var group = document.createElementNS(SVG_NS, 'g');
    group.setAttribute('class', 'municipality');

    var area = document.createElementNS(SVG_NS, 'path');
    area.setAttribute('class', 'area');
    area.setAttribute('d', pathData(entry.geometry));
    area.setAttribute('fill-rule', 'evenodd');
    area.setAttribute('aria-label', name);
    setAttributes(area, AREA);
    area.addEventListener('click', function () { select(area, properties); });

    var sumX = 0, sumY = 0;
    entry.pairs.forEach(function (pair) { sumX += pair[0]; sumY += pair[1]; });
    var centre = project([sumX / entry.pairs.length, sumY / entry.pairs.length]);
    var label = document.createElementNS(SVG_NS, 'text');
    label.setAttribute('class', 'label');
    setAttributes(label, {
      x: centre[0].toFixed(1), y: centre[1].toFixed(1), 'text-anchor': 'middle', 'dominant-baseline': 'middle',
      'font-size': '12', 'font-weight': '650', fill: '#153b35', 'pointer-events': 'none'
    });
    var count = Number(properties.case_count) || 0;
    label.textContent = count !== 0 ? name + ' (' + count + ')' : name;

    group.appendChild(area);
    group.appendChild(label);
    svg.appendChild(group);
  });

  document.getElementById('save-svg').addEventListener('click', function () {
    var markup = new XMLSerializer().serializeToString(svg);
    var blob = new Blob(['<?xml version="1.0" encoding="UTF-8"?>\n' + markup], { type: 'image/svg+xml' });
    var link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = 'Bauleitplanverfahren-Gemeindekarte.svg';
    document.body.appendChild(link);
    link.click();
    document.body.removeChild(link);
    setTimeout(function () { URL.revokeObjectURL(link.href); }, 1000);
  });
})();
