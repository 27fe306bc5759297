<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tarnel – Library</title>
<link rel="icon" href="mark.svg" type="image/svg+xml">
<link rel="stylesheet" href="style.css">
<link rel="modulepreload" href="api.js">
<link rel="modulepreload" href="ui.js">
<script type="module" src="records.js"></script>
</head>
<body>
<header class="top" id="top"></header>
<main id="library">
  <div id="notice" class="notice" role="status" aria-live="polite" hidden></div>

  <section class="summary" aria-label="Library summary">
    <div><span class="count" id="count">…</span> <span class="muted" id="count-label">recordings</span></div>
    <div class="muted" id="account"></div>
    <div class="partners" id="partners" aria-label="Recorded by"></div>
  </section>

  <section class="controls" aria-label="Search and filters">
    <label class="field"><span>Search names, tags and notes</span>
      <input type="search" id="search" placeholder="Search" autocomplete="off"></label>
    <div class="filters">
      <label class="field"><span>Sort</span>
        <select id="sort">
          <option value="0">Newest first</option>
          <option value="1">Oldest first</option>
          <option value="2">Shortest first</option>
          <option value="3">Longest first</option>
          <option value="4">Smallest first</option>
          <option value="5">Largest first</option>
        </select></label>
      <label class="field"><span>Per page</span>
        <select id="page-size">
          <option value="10">10</option><option value="25" selected>25</option><option value="50">50</option>
          <option value="100">100</option>
        </select></label>
    </div>
    <form class="filters" id="filter" aria-label="Filter">
      <label class="field"><span>Filter</span>
        <select id="filter-kind">
          <option value="">None</option>
          <option value="du">Duration</option>
          <option value="sz">Size</option>
          <option value="up">Uploaded</option>
          <option value="dt">Recorded on</option>
          <option value="rb">Recorded by</option>
          <option value="ty">Call type</option>
        </select></label>
      <label class="field" id="filter-op-field" hidden><span>Compared</span>
        <select id="filter-op">
          <option value="&lt;">less than</option>
          <option value="&lt;=">at most</option>
          <option value="=">exactly</option>
          <option value="&gt;=">at least</option>
          <option value="&gt;" selected>more than</option>
          <option value="&lt;&gt;">not</option>
        </select></label>
      <label class="field" id="filter-value-field" hidden><span id="filter-value-label">Value</span>
        <input type="text" id="filter-value" list="filter-suggestions" autocomplete="off" size="14"></label>
      <datalist id="filter-suggestions"></datalist>
      <label class="field" id="filter-unit-field" hidden><span>Unit</span>
        <select id="filter-unit"></select></label>
      <label class="field" id="filter-choice-field" hidden><span>Which</span>
        <select id="filter-choice"></select></label>
      <button type="submit" id="filter-apply">Apply</button>
      <button type="button" id="filter-clear">Clear</button>
    </form>
  </section>

  <p class="description" id="description" aria-live="polite"></p>
  <p id="single" hidden><a id="show-all" href="#">Show all recordings</a></p>

  <table class="records" id="records" aria-label="Recordings">
    <colgroup>
      <col class="pick"><col class="name"><col class="user"><col class="when"><col class="length">
      <col class="size"><col class="format"><col class="tags"><col class="state">
    </colgroup>
    <thead>
      <tr>
        <th scope="col"><input type="checkbox" id="select-all" aria-label="Select all on this page"></th>
        <th scope="col">Name</th>
        <th scope="col">Recorded by</th>
        <th scope="col">Recorded</th>
        <th scope="col">Length</th>
        <th scope="col">Size</th>
        <th scope="col">Format</th>
        <th scope="col" class="hide-narrow">Tags</th>
        <th scope="col" class="hide-narrow">Uploaded</th>
      </tr>
    </thead>
    <tbody id="rows"></tbody>
  </table>

  <div class="pager">
    <div class="bulk">
      <span id="selected-count" class="muted">None selected</span>
      <button type="button" id="delete-selected" disabled>Delete selected</button>
      <button type="button" id="upload-selected" disabled>Upload selected</button>
    </div>
    <div class="row">
      <button type="button" id="previous">Previous</button>
      <span id="page-label">Page 1</span>
      <button type="button" id="next">Next</button>
    </div>
  </div>
</main>
</body>
</html>
