function [data, names] = tavrel_read_out(path, probes, steps)
% TAVREL_READ_OUT  Reads a tavrel probe file (layer.out, wire.out, antenna.out).
%   [data, names] = tavrel_read_out(path, probes)
%   [data, names] = tavrel_read_out(path, probes, steps)
%   [data, names] = tavrel_read_out(path, 'case.mat')
%   probes: the number of probe cells (the columns of the world's _outputIndices variable).
%   steps (optional): the number of steps the case runs (the number of source samples); the file
%   must then hold exactly that many. Given the case's MAT-file instead, both come from it (the
%   world from the file's name: layer.out, wire.out or antenna.out).
%   data is steps-by-probes-by-6: data(s, p, c) is component names{c} of probe p after step s.
%   A file that is not a whole number of steps of 'probes' records (48 bytes each), or holds
%   another number of steps than 'steps', is an error that says what was expected.
  names = {'Ex', 'Ey', 'Ez', 'Hx', 'Hy', 'Hz'};
  if nargin < 3
    steps = [];
  end
  given = '0 probes were given';
  if ischar(probes)
    matfile = probes;
    [probes, steps, indices] = case_counts(path, matfile);
    given = sprintf('the case %s has no probes in this world (no %s)', matfile, indices);
  end
  if ~isscalar(probes) || probes < 0 || probes ~= fix(probes)
    error('tavrel_read_out: probes must be a count of 0 or more');
  end
  info = dir(path);
  if numel(info) ~= 1 || info.isdir
    error('tavrel_read_out: cannot open %s', path);
  end
  step = 48 * probes;
  if probes == 0
    if info.bytes > 0
      error('tavrel_read_out: %s: %d bytes, but %s, so the file should be empty', path, ...
            info.bytes, given);
    end
    data = zeros(0, 0, 6);
    return;
  end
  held = floor(info.bytes / step);
  against = '';
  if ~isempty(steps)
    against = sprintf(', but the case runs %d steps (its source length)', steps);
  end
  if mod(info.bytes, step) ~= 0
    error(['tavrel_read_out: %s: %d bytes are not a whole number of steps of %d probes ' ...
           '(%d bytes a step; they make %d steps and %d bytes)%s'], ...
          path, info.bytes, probes, step, held, mod(info.bytes, step), against);
  end
  if ~isempty(steps) && held ~= steps
    error('tavrel_read_out: %s: %d bytes hold %d steps of %d probes (%d bytes a step)%s', ...
          path, info.bytes, held, probes, step, against);
  end
  f = fopen(path, 'r', 'ieee-le');
  if f < 0
    error('tavrel_read_out: cannot open %s', path);
  end
  raw = fread(f, Inf, 'double');
  fclose(f);
  % The file holds, step after step, probe after probe, the six components.
  data = permute(reshape(raw, 6, probes, held), [3 2 1]);
end

function [probes, steps, indices] = case_counts(path, matfile)
  % The probe count of the file's world and the source length, from the case's MAT-file.
  maps = struct('layer', 'objectMap2DLayer', 'wire', 'objectMap2DWire', 'antenna', 'objectMap3D');
  [~, world] = fileparts(path);
  if ~isfield(maps, world)
    error('tavrel_read_out: cannot tell the world from %s; give the probe count instead', path);
  end
  indices = [maps.(world) '_outputIndices'];
  m = load(matfile, 'source', indices);
  probes = 0;
  steps = [];
  if isfield(m, indices)
    probes = size(m.(indices), 2);
  end
  if isfield(m, 'source')
    steps = numel(m.source);
  end
end
